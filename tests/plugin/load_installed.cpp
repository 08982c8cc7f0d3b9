// load-installed MODULE DATA_DIR: loads an installed copy of the module into real libobs (with OBS's
// media source), as OBS would from its plug-in folders, and checks that it works from there: the source
// type is registered, its locale texts are found, a newer OBS reads its manifest, and a source serves its overlay page
// from the installed data folder. Exits 0 when all holds.

#include "host/obs_host.h"

#include <httplib.h>
#if LIBOBS_API_MAJOR_VER >= 32
#include <obs-module.h> // what a newer libobs reads of a module's manifest
#endif

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: load-installed MODULE DATA_DIR\n");
		return 2;
	}
	host::VirtualDisplay display;
	host::Options options;
	options.modules.push_back({VESPER_FFMPEG_MODULE, VESPER_FFMPEG_DATA});
	options.modules.push_back({argv[1], argv[2]});
#ifdef VESPER_OBS_DATA
	options.dataPaths.push_back(VESPER_OBS_DATA); // a libobs that is not installed: its effects
#endif
	int failures = 0;
	const auto check = [&](bool ok, const char *what) {
		std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
		failures += !ok;
	};
	{
		host::ObsHost obs(options);
		check(obs.ok(), "libobs starts with the module");
		if (!obs.ok()) {
			std::fprintf(stderr, "%s\n", obs.error().c_str());
			return 1;
		}
		const char *name = obs_source_get_display_name("vesper_music_view");
		check(name && std::string(name) == "VesperMusicView", "the source type is registered");
		obs_properties_t *props = obs_get_source_properties("vesper_music_view");
		const char *label = props ? obs_property_description(obs_properties_get(props, "loop")) : nullptr;
		check(label && std::string(label) == "Loop Playlist", "its locale is found");
		obs_properties_destroy(props);
#if LIBOBS_API_MAJOR_VER >= 32
		// The plug-in manager's entry, from the manifest in the installed data folder.
		obs_module_t *module = obs_get_module("vesper-music-view");
		const char *id = module ? obs_get_module_id(module) : nullptr;
		const char *version = module ? obs_get_module_version(module) : nullptr;
		check(id && std::string(id) == "vesper-music-view", "its manifest gives OBS its id");
		check(version && std::string(version) == VESPER_VERSION, "its manifest gives OBS its version");
#endif

		obs_data_t *settings = obs_data_create();
		obs_source_t *source = obs_source_create("vesper_music_view", "music", settings, nullptr);
		obs_data_release(settings);
		check(source != nullptr, "a source is created");
		int port = 0;
		const std::string marker = "[Vesper] embedded server at http://127.0.0.1:";
		for (const std::string &line : obs.log().lines())
			if (line.rfind(marker, 0) == 0)
				port = std::stoi(line.substr(marker.size()));
		check(port > 0, "its server runs");
		if (port > 0) {
			httplib::Client client("127.0.0.1", port);
			auto page = client.Get("/overlay/");
			check(page && page->status == 200 && page->body.find("overlay.js") != std::string::npos,
			      "the overlay page comes from the installed data folder");
		}
		obs_source_release(source);
		obs_wait_for_destroy_queue();
	}
	return failures == 0 ? 0 : 1;
}
