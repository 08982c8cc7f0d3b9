#include "overlay_source.h"
#include "playlist_entries.h"

#include <util/dstr.h>

// U+2014 between spaces.
const char *const kDefaultNowPlayingTemplate = "{artist} \xE2\x80\x94 {title}";
const char *const kDefaultCss = "body { background-color: rgba(0, 0, 0, 0); margin: 0px; overflow: hidden; }";

void vesperGetDefaults(obs_data_t *settings)
{
	obs_data_set_default_bool(settings, "loop", true);
	obs_data_set_default_bool(settings, "shuffle", true);
	obs_data_set_default_string(settings, "playback_behavior", "stop_restart");
	obs_data_set_default_int(settings, "width", 1000);
	obs_data_set_default_int(settings, "height", 250);
	obs_data_set_default_string(settings, "css", kDefaultCss);
	obs_data_set_default_string(settings, "card", "auto");
	obs_data_set_default_bool(settings, "follow_folders", true);
	obs_data_set_default_string(settings, "track_names", "files");
	obs_data_set_default_bool(settings, "resume", true);
	obs_data_set_default_string(settings, "loudness", "off");
	obs_data_set_default_int(settings, "crossfade_ms", 0);
	obs_data_set_default_string(settings, "now_playing_folder", "");
	obs_data_set_default_string(settings, "now_playing_template", kDefaultNowPlayingTemplate);
}

obs_properties_t *vesperGetProperties(void *data)
{
	obs_properties_t *props = obs_properties_create();
	obs_properties_add_bool(props, "loop", vesperText("LoopPlaylist"));
	obs_properties_add_bool(props, "shuffle", vesperText("ShufflePlaylist"));
	obs_property_t *behavior = obs_properties_add_list(props, "playback_behavior", vesperText("PlaybackBehavior"),
							   OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
	obs_property_list_add_string(behavior, vesperText("PlaybackBehavior.StopRestart"), "stop_restart");
	obs_property_list_add_string(behavior, vesperText("PlaybackBehavior.PauseUnpause"), "pause_unpause");
	obs_property_list_add_string(behavior, vesperText("PlaybackBehavior.AlwaysPlay"), "always_play");
	// No filter: the file dialog offers every file, playlist files (.m3u, .m3u8, .pls) among them.
	obs_property_t *playlist = obs_properties_add_editable_list(
		props, "playlist", vesperText("Playlist"), OBS_EDITABLE_LIST_TYPE_FILES_AND_URLS, nullptr, nullptr);
	obs_properties_add_int(props, "width", vesperText("Width"), 100, 3840, 1);
	obs_properties_add_int(props, "height", vesperText("Height"), 100, 2160, 1);
	obs_properties_add_text(props, "css", vesperText("CustomCSS"), OBS_TEXT_MULTILINE);
	obs_property_t *card = obs_properties_add_list(props, "card", vesperText("Card"), OBS_COMBO_TYPE_LIST,
						       OBS_COMBO_FORMAT_STRING);
	obs_property_list_add_string(card, vesperText("Card.Auto"), "auto");
	obs_property_list_add_string(card, vesperText("Card.Browser"), "browser");
	obs_property_list_add_string(card, vesperText("Card.Builtin"), "builtin");
	obs_properties_add_bool(props, "follow_folders", vesperText("FollowFolders"));
	obs_property_t *names = obs_properties_add_list(props, "track_names", vesperText("TrackNames"),
							OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
	obs_property_list_add_string(names, vesperText("TrackNames.Files"), "files");
	obs_property_list_add_string(names, vesperText("TrackNames.Tags"), "tags");
	obs_properties_add_bool(props, "resume", vesperText("Resume"));
	obs_properties_add_path(props, "now_playing_folder", vesperText("NowPlayingFolder"), OBS_PATH_DIRECTORY,
				nullptr, nullptr);
	obs_property_t *line = obs_properties_add_text(props, "now_playing_template", vesperText("NowPlayingTemplate"),
						       OBS_TEXT_DEFAULT);
	obs_property_set_long_description(line, vesperText("NowPlayingTemplate.Help"));
	obs_property_t *loudness = obs_properties_add_list(props, "loudness", vesperText("Loudness"),
							   OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
	obs_property_list_add_string(loudness, vesperText("Loudness.Off"), "off");
	obs_property_list_add_string(loudness, vesperText("Loudness.Track"), "track");
	obs_property_list_add_string(loudness, vesperText("Loudness.Album"), "album");
	obs_property_set_long_description(loudness, vesperText("Loudness.Help"));
	obs_property_t *crossfade =
		obs_properties_add_int_slider(props, "crossfade_ms", vesperText("Crossfade"), 0, 12000, 100);
	obs_property_int_set_suffix(crossfade, " ms");
	obs_property_set_long_description(crossfade, vesperText("Crossfade.Help"));

	// A running source's own addresses, to read and copy: the overlay page and the control panel.
	if (auto *s = static_cast<OverlaySource *>(data)) {
		std::string url;
		{
			std::lock_guard<std::mutex> lock(s->addressMutex);
			url = s->overlayUrl;
		}
		if (!url.empty()) {
			std::string text = vesperText("Addresses");
			for (const std::string &address : {url, url + "?panel"}) {
				const size_t at = text.find("%s");
				if (at != std::string::npos)
					text.replace(at, 2, address);
			}
			obs_property_set_long_description(playlist, text.c_str());
			obs_properties_add_text(props, "addresses", text.c_str(), OBS_TEXT_INFO);
		}
	}
	return props;
}

CardMode parseCardMode(const char *text)
{
	if (text && astrcmpi(text, "browser") == 0)
		return CardMode::Browser;
	if (text && astrcmpi(text, "builtin") == 0)
		return CardMode::Builtin;
	return CardMode::Auto;
}

PlaybackBehavior parsePlaybackBehavior(const char *text)
{
	if (text && astrcmpi(text, "pause_unpause") == 0)
		return PauseUnpause;
	if (text && astrcmpi(text, "always_play") == 0)
		return AlwaysPlay;
	return StopRestart;
}

std::vector<std::string> readPlaylistEntries(obs_data_t *settings)
{
	std::vector<std::string> entries;
	OBSDataArrayAutoRelease array = obs_data_get_array(settings, "playlist");
	if (!array)
		return entries;
	const size_t count = obs_data_array_count(array);
	entries.reserve(count);
	for (size_t i = 0; i < count; i++) {
		OBSDataAutoRelease item = obs_data_array_item(array, i);
		const char *value = obs_data_get_string(item, "value");
		if (value && *value)
			entries.emplace_back(value);
	}
	return entries;
}
