/*
 * Gives the source's settings their default values, builds the dialog that edits them, and reads
 * some of them back as enums and a list of paths. The three parts meet only in the setting names
 * and stored strings, so a key or list value changed in one place must change in the others. The
 * dialog adds the source's addresses when it is opened for a live source, copying the URL under
 * its mutex. Nothing here applies a setting to playback.
 */
#include "overlay_source.h"
#include "playlist_entries.h"

#include <util/dstr.h>

#include <initializer_list>
#include <string>
#include <utility>

// U+2014 between spaces.
const char *const kDefaultNowPlayingTemplate = "{artist} \xE2\x80\x94 {title}";
const char *const kDefaultCss = "body { background-color: rgba(0, 0, 0, 0); margin: 0px; overflow: hidden; }";

// A default stands in only while a setting has no value of its own. Changing one here therefore
// also changes existing sources whose user never touched that option.
void vesperGetDefaults(obs_data_t *settings)
{
	obs_data_set_default_bool(settings, "loop", true);
	obs_data_set_default_bool(settings, "shuffle", true);
	// Must be one of the values the dialog's list offers; it is also the case
	// parsePlaybackBehavior falls back to.
	obs_data_set_default_string(settings, "playback_behavior", "stop_restart");
	obs_data_set_default_int(settings, "width", 1000);
	obs_data_set_default_int(settings, "height", 250);
	obs_data_set_default_string(settings, "css", kDefaultCss);
	obs_data_set_default_string(settings, "card", "auto");
	obs_data_set_default_bool(settings, "follow_folders", true);
	// The playlist scan compares this setting with "tags" alone, so "files" and any other string
	// both leave tag names off.
	obs_data_set_default_string(settings, "track_names", "files");
	obs_data_set_default_bool(settings, "resume", true);
	obs_data_set_default_string(settings, "loudness", "off");
	obs_data_set_default_int(settings, "crossfade_ms", 0);
	obs_data_set_default_string(settings, "now_playing_folder", "");
	obs_data_set_default_string(settings, "now_playing_template", kDefaultNowPlayingTemplate);
	obs_data_set_default_string(settings, "on_settings_change", "restart");
	obs_data_set_default_string(settings, "lyrics", "off");
	obs_data_set_default_bool(settings, "card_requester", true);
	obs_data_set_default_bool(settings, "requests_enabled", true);
	obs_data_set_default_int(settings, "requests_per_requester", 3);
	obs_data_set_default_int(settings, "requests_queue_size", 50);
	obs_data_set_default_int(settings, "requests_no_repeat", 10);
}

namespace {

// Every option explains itself: the help behind its label (a tooltip, and OBS's help icon where it draws
// one), in the locale under the option's label key with ".Help".
obs_property_t *withHelp(obs_property_t *property, const char *labelKey)
{
	const std::string key = std::string(labelKey) + ".Help";
	obs_property_set_long_description(property, vesperText(key.c_str()));
	// Handed back so that a call can wrap the creation of a property and still pass the property
	// on, as addList does.
	return property;
}

// Each pair is a locale key and the value stored for it. The label can be reworded freely, but a
// changed value no longer matches what saved scene collections hold.
obs_property_t *addList(obs_properties_t *props, const char *name, const char *labelKey,
			std::initializer_list<std::pair<const char *, const char *>> items)
{
	obs_property_t *list = obs_properties_add_list(props, name, vesperText(labelKey), OBS_COMBO_TYPE_LIST,
						       OBS_COMBO_FORMAT_STRING);
	for (const auto &[itemKey, value] : items)
		obs_property_list_add_string(list, vesperText(itemKey), value);
	return withHelp(list, labelKey);
}

obs_properties_t *addGroup(obs_properties_t *props, const char *name, const char *labelKey)
{
	// Once added, the group belongs to `props` and is freed with it; the returned pointer is only
	// for filling it. Grouping is layout alone: the settings stay in one flat object, so names
	// must be unique across groups.
	obs_properties_t *group = obs_properties_create();
	obs_properties_add_group(props, name, vesperText(labelKey), OBS_GROUP_NORMAL, group);
	return group;
}

// OBS 29 draws no help icon beside a slider (only the number box has the tooltip): the help is a line
// under it there.
bool sliderHelpHidden()
{
	// This asks the running OBS, not the one built against. The version is packed with the major
	// number in the highest bits, so a plain comparison works: 29.1.3 is below 30.0.0 and gets the
	// extra line.
	return obs_get_version() < MAKE_SEMANTIC_VERSION(30, 0, 0);
}

} // namespace

// With null `data` the dialog is complete except for the addresses and the panel button, which
// need a live source. The caller owns the returned properties.
obs_properties_t *vesperGetProperties(void *data)
{
	obs_properties_t *props = obs_properties_create();
	const bool browser = browserAvailable();
	withHelp(obs_properties_add_bool(props, "loop", vesperText("LoopPlaylist")), "LoopPlaylist");
	withHelp(obs_properties_add_bool(props, "shuffle", vesperText("ShufflePlaylist")), "ShufflePlaylist");
	addList(props, "playback_behavior", "PlaybackBehavior",
		{{"PlaybackBehavior.StopRestart", "stop_restart"},
		 {"PlaybackBehavior.PauseUnpause", "pause_unpause"},
		 {"PlaybackBehavior.AlwaysPlay", "always_play"}});
	// No filter: the file dialog offers every file, playlist files (.m3u, .m3u8, .pls) among them.
	obs_property_t *playlist = obs_properties_add_editable_list(
		props, "playlist", vesperText("Playlist"), OBS_EDITABLE_LIST_TYPE_FILES_AND_URLS, nullptr, nullptr);
	withHelp(playlist, "Playlist");
	// The limits bind only what the dialog lets the user enter; a value that reaches the settings
	// another way is not clamped here.
	withHelp(obs_properties_add_int(props, "width", vesperText("Width"), 100, 3840, 1), "Width");
	withHelp(obs_properties_add_int(props, "height", vesperText("Height"), 100, 2160, 1), "Height");
	// The CSS styles the browser page: where OBS has no browser source, the box is not shown (the setting
	// stays as it is).
	obs_property_t *css = obs_properties_add_text(props, "css", vesperText("CustomCSS"), OBS_TEXT_MULTILINE);
	withHelp(css, "CustomCSS");
	obs_property_set_visible(css, browser);

	addList(props, "on_settings_change", "OnSettingsChange",
		{{"OnSettingsChange.Restart", "restart"}, {"OnSettingsChange.KeepPlaying", "keep_playing"}});

	obs_properties_t *card = addGroup(props, "card_group", "Group.Card");
	if (browser)
		addList(card, "card", "Card",
			{{"Card.Auto", "auto"}, {"Card.Browser", "browser"}, {"Card.Builtin", "builtin"}});
	else
		addList(card, "card", "Card", {{"Card.Auto", "auto"}, {"Card.Builtin", "builtin"}});
	addList(card, "lyrics", "Lyrics",
		{{"Lyrics.Off", "off"}, {"Lyrics.Line", "line"}, {"Lyrics.TwoLines", "two_lines"}});
	withHelp(obs_properties_add_bool(card, "card_requester", vesperText("CardRequester")), "CardRequester");

	obs_properties_t *library = addGroup(props, "library_group", "Group.Library");
	withHelp(obs_properties_add_bool(library, "follow_folders", vesperText("FollowFolders")), "FollowFolders");
	addList(library, "track_names", "TrackNames", {{"TrackNames.Files", "files"}, {"TrackNames.Tags", "tags"}});
	withHelp(obs_properties_add_bool(library, "resume", vesperText("Resume")), "Resume");

	obs_properties_t *sound = addGroup(props, "sound_group", "Group.Sound");
	addList(sound, "loudness", "Loudness",
		{{"Loudness.Off", "off"}, {"Loudness.Track", "track"}, {"Loudness.Album", "album"}});
	obs_property_t *crossfade =
		obs_properties_add_int_slider(sound, "crossfade_ms", vesperText("Crossfade"), 0, 12000, 100);
	// Display only: the stored value stays a plain whole number of milliseconds.
	obs_property_int_set_suffix(crossfade, " ms");
	withHelp(crossfade, "Crossfade");
	if (sliderHelpHidden())
		obs_properties_add_text(sound, "crossfade_help", vesperText("Crossfade.Help"), OBS_TEXT_INFO);

	obs_properties_t *automation = addGroup(props, "automation_group", "Group.Automation");
	withHelp(obs_properties_add_path(automation, "now_playing_folder", vesperText("NowPlayingFolder"),
					 OBS_PATH_DIRECTORY, nullptr, nullptr),
		 "NowPlayingFolder");
	withHelp(obs_properties_add_text(automation, "now_playing_template", vesperText("NowPlayingTemplate"),
					 OBS_TEXT_DEFAULT),
		 "NowPlayingTemplate");

	obs_properties_t *requests = addGroup(props, "requests_group", "Group.Requests");
	withHelp(obs_properties_add_bool(requests, "requests_enabled", vesperText("RequestsEnabled")),
		 "RequestsEnabled");
	withHelp(obs_properties_add_int(requests, "requests_per_requester", vesperText("RequestsPerRequester"), 0, 100,
					1),
		 "RequestsPerRequester");
	withHelp(obs_properties_add_int(requests, "requests_queue_size", vesperText("RequestsQueueSize"), 1, 500, 1),
		 "RequestsQueueSize");
	withHelp(obs_properties_add_int(requests, "requests_no_repeat", vesperText("RequestsNoRepeat"), 0, 100, 1),
		 "RequestsNoRepeat");

	// A running source's own addresses, to read and copy: the overlay page and the control panel.
	if (auto *s = static_cast<OverlaySource *>(data)) {
		std::string url;
		{
			// Held just for the copy, so the lock is not kept while the host's property functions
			// run.
			std::lock_guard<std::mutex> lock(s->addressMutex);
			url = s->overlayUrl;
		}
		// Without a URL there is nothing to show, and the playlist keeps the plain help it was
		// given above.
		if (!url.empty()) {
			std::string text = vesperText("Addresses");
			for (const std::string &address : {url, url + "?panel"}) {
				// Each pass fills the first placeholder still left: "A %s B %s" becomes "A url B
				// %s", then "A url B url?panel". Replacing by search rather than by a printf
				// format means a translation with fewer placeholders just shows fewer addresses.
				const size_t at = text.find("%s");
				if (at != std::string::npos)
					text.replace(at, 2, address);
			}
			const std::string help = std::string(vesperText("Playlist.Help")) + "\n\n" + text;
			// This replaces the help set earlier instead of adding to it, which is why `help`
			// begins with the playlist's own text.
			obs_property_set_long_description(playlist, help.c_str());
			obs_properties_add_text(automation, "addresses", text.c_str(), OBS_TEXT_INFO);
			// The panel one click away (OBS asks before it opens the address in the browser).
			obs_property_t *open =
				obs_properties_add_button(automation, "open_panel", vesperText("OpenPanel"), nullptr);
			obs_property_button_set_type(open, OBS_BUTTON_URL);
			std::string panel = url + "?panel";
			obs_property_button_set_url(open, panel.data());
		}
	}
	return props;
}

// Case does not matter, so "Builtin" and "builtin" are the same. Null, empty or unknown text gives
// Auto, which the dialog offers with or without a browser source.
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
	// Also the result for null or an unknown value, so a damaged setting behaves like the default.
	return StopRestart;
}

std::vector<std::string> readPlaylistEntries(obs_data_t *settings)
{
	std::vector<std::string> entries;
	OBSDataArrayAutoRelease array = obs_data_get_array(settings, "playlist");
	// No array means an empty list, not an error.
	if (!array)
		return entries;
	const size_t count = obs_data_array_count(array);
	entries.reserve(count);
	for (size_t i = 0; i < count; i++) {
		// Each item is a reference of its own, released at the end of the pass. `value` points
		// into it, so the string is copied into `entries` before then.
		OBSDataAutoRelease item = obs_data_array_item(array, i);
		const char *value = obs_data_get_string(item, "value");
		// Empty rows are dropped without leaving a gap, and duplicates stay: "a", "", "b", "a"
		// gives a, b, a.
		if (value && *value)
			entries.emplace_back(value);
	}
	return entries;
}
