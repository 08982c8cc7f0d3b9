#include <obs-module.h>

// The module's exports for the host: handle, API version, locale and load.

static obs_module_t *moduleHandle = nullptr;
static lookup_t *localeLookup = nullptr;

extern "C" {

EXPORT void obs_module_set_pointer(obs_module_t *module)
{
	moduleHandle = module;
}

EXPORT uint32_t obs_module_ver(void)
{
	return LIBOBS_API_VER;
}

EXPORT obs_module_t *obs_current_module(void)
{
	return moduleHandle;
}

EXPORT void obs_module_set_locale(const char *locale)
{
	if (localeLookup)
		text_lookup_destroy(localeLookup);
	localeLookup = obs_module_load_locale(moduleHandle, "en-US", locale);
}

EXPORT void obs_module_free_locale(void)
{
	text_lookup_destroy(localeLookup);
	localeLookup = nullptr;
}

EXPORT bool obs_module_get_string(const char *key, const char **out)
{
	return text_lookup_getstr(localeLookup, key, out);
}

EXPORT const char *obs_module_name(void)
{
	return "Vesper Music View";
}

EXPORT const char *obs_module_description(void)
{
	return "Vesper - Nocturnelle (local music overlay)";
}

EXPORT bool obs_module_load(void)
{
	blog(LOG_INFO, "[Vesper] VesperMusicView ready (ffmpeg playback like VLC)");
	return true;
}

EXPORT void obs_module_unload(void) {}
}
