#include "child_log.h"
#include "overlay_source.h"
#include "playback/deck_tap.h"

#include "library/library_db.h"
#include "song_requests.h"

#include "automation/websocket_vendor.h"
#include "library/library_log.h"
#include "library/loudness_analyser.h"

// The module's exports for the host: handle, API version, locale, and the registration of the one
// source type it adds.

static obs_module_t *moduleHandle = nullptr;
static lookup_t *localeLookup = nullptr;
static obs_source_info sourceInfo = {};

obs_module_t *vesperModule()
{
	return moduleHandle;
}

const char *vesperText(const char *key)
{
	const char *text = key;
	text_lookup_getstr(localeLookup, key, &text);
	return text;
}

// What obs_module_file() and the locale helpers of the host headers expect a module to define.
extern "C" obs_module_t *obs_current_module(void)
{
	return moduleHandle;
}

obs_source_t *createPrivateChild(const char *id, const char *name, obs_data_t *settings)
{
	if (!obs_source_get_display_name(id))
		return nullptr;
	obs_source_t *child = obs_source_create_private(id, name, settings);
	if (child)
		removeChildHotkeys(child); // the source's own hotkeys stand for it
	return child;
}

static const char *vesperGetName(void *)
{
	return "VesperMusicView";
}

extern "C" {

EXPORT void obs_module_set_pointer(obs_module_t *module)
{
	moduleHandle = module;
}

// The API version of the headers this module is built against, so that hosts judge it rightly.
EXPORT uint32_t obs_module_ver(void)
{
	return LIBOBS_API_VER;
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
	sourceInfo.id = "vesper_music_view";
	sourceInfo.type = OBS_SOURCE_TYPE_INPUT;
	sourceInfo.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_AUDIO | OBS_SOURCE_CUSTOM_DRAW |
				  OBS_SOURCE_DO_NOT_DUPLICATE | OBS_SOURCE_MONITOR_BY_DEFAULT |
				  OBS_SOURCE_CONTROLLABLE_MEDIA;
	sourceInfo.get_name = vesperGetName;
	sourceInfo.create = vesperCreate;
	sourceInfo.destroy = vesperDestroy;
	sourceInfo.update = vesperUpdate;
	sourceInfo.save = vesperSave;
	sourceInfo.get_width = vesperGetWidth;
	sourceInfo.get_height = vesperGetHeight;
	sourceInfo.get_defaults = vesperGetDefaults;
	sourceInfo.get_properties = vesperGetProperties;
	sourceInfo.activate = vesperActivate;
	sourceInfo.deactivate = vesperDeactivate;
	sourceInfo.video_tick = vesperVideoTick;
	sourceInfo.video_render = vesperVideoRender;
	sourceInfo.enum_active_sources = vesperEnumSources;
	sourceInfo.enum_all_sources = vesperEnumSources;
	sourceInfo.icon_type = OBS_ICON_TYPE_MEDIA;
	sourceInfo.media_play_pause = vesperMediaPlayPause;
	sourceInfo.media_restart = vesperMediaRestart;
	sourceInfo.media_stop = vesperMediaStop;
	sourceInfo.media_next = vesperMediaNext;
	sourceInfo.media_previous = vesperMediaPrevious;
	sourceInfo.media_get_duration = vesperMediaGetDuration;
	sourceInfo.media_get_time = vesperMediaGetTime;
	sourceInfo.media_set_time = vesperMediaSetTime;
	sourceInfo.media_get_state = vesperMediaGetState;
	obs_register_source(&sourceInfo);
	registerDeckTap();
	quietChildSettingsLog();
	// Tags and loudness kept across restarts; nothing is opened until a scan or the analysis asks. A host
	// that gives modules no configuration folder gets a relative path: then nothing is kept.
	if (char *db = obs_module_config_path("library.db")) {
		if (pathFromUtf8(db).is_absolute())
			LibraryDb::configureShared(db);
		bfree(db);
	}
	setLibraryLogHook([](LibraryLogLevel level, const char *message) {
		blog(level == LibraryLogLevel::Warning ? LOG_WARNING : LOG_INFO, "[Vesper] %s", message);
	});
	blog(LOG_INFO, "[Vesper] VesperMusicView ready (ffmpeg playback like VLC)");
	blog(LOG_INFO, "[Vesper] version " VESPER_VERSION);
	return true;
}

// obs-websocket takes vendors only once every module is loaded.
EXPORT void obs_module_post_load(void)
{
	registerWebsocketVendor();
}

EXPORT void obs_module_unload(void)
{
	LoudnessAnalyser::endWorker(); // every source is gone: the analysis's thread leaves with the module
	RequestKeeper::endStore();
	restoreHostLog();
}
}
