/*
 * Asks libobs, by the id vesper_music_view, what the plugin registered: names, flags, default
 * settings and the property sheet, without creating a source. One test goes past libobs and calls
 * the loaded module's exported functions directly, which changes locale state the host also uses,
 * so it has to put that back. The defaults and property sheets that libobs hands out belong to the
 * caller, and the tests release or destroy them after the last check that reads from them. A
 * second fixture starts the host without a browser source and checks what the sheet then hides.
 */
#include "plugin_fixture.h"

using namespace plugintest;

// Adds nothing to the base fixture, so these tests run on the host as PluginTest sets it up;
// RegistrationWithoutBrowser below replaces that setup.
class Registration : public PluginTest
{
};

namespace {

// Collects the stored values of a list property in display order. It suits string lists only:
// libobs returns null as the item string for other formats, and a std::string can't be built from
// null.
std::vector<std::string> listValues(obs_properties_t *props, const char *name)
{
	std::vector<std::string> values;
	obs_property_t *list = obs_properties_get(props, name);
	// An unknown name makes the list null and the result empty, so the caller's comparison fails
	// with a readable difference.
	for (size_t i = 0; list && i < obs_property_list_item_count(list); i++)
		values.emplace_back(obs_property_list_item_string(list, i));
	return values;
}

} // namespace

TEST_F(Registration, SourceTypeRecord)
{
	EXPECT_STREQ(obs_source_get_display_name("vesper_music_view"), "VesperMusicView");
	// The whole flag word is compared, so a flag gained fails the test just as a flag lost does.
	EXPECT_EQ(obs_get_source_output_flags("vesper_music_view"), 0x288bu);
	EXPECT_EQ(obs_source_get_icon_type("vesper_music_view"), OBS_ICON_TYPE_MEDIA);
	EXPECT_TRUE(obs->log().contains("[Vesper] VesperMusicView ready (ffmpeg playback like VLC)"));
	// Every callback the record names is reached through the host below; here the ones that need no
	// instance: defaults and properties exist.
	obs_data_t *defaults = obs_get_source_defaults("vesper_music_view");
	ASSERT_NE(defaults, nullptr);
	obs_data_release(defaults);
}

TEST_F(Registration, ModuleExports)
{
	const fixtures::LoadedModule module(VESPER_MODULE_PATH);
	ASSERT_TRUE(module.loaded()) << "the host loaded the module";
	// The exports are looked up by their C names; each pointer is asserted before it is called, as
	// a missing symbol would otherwise crash the test run.
	auto ver = module.function<uint32_t (*)()>("obs_module_ver");
	ASSERT_NE(ver, nullptr);
#ifdef VESPER_PREBUILT
	// Built on Debian 12 and tested in a newer host: older headers than the host's, which it accepts.
	EXPECT_LT(ver(), LIBOBS_API_VER) << "built against the headers of an older host";
#else
	EXPECT_EQ(ver(), LIBOBS_API_VER) << "the version of the headers the module is built against";
#endif
	// libobs packs a version as major in the top 8 bits, minor in the next 8 and patch in the low
	// 16, so 29.1.3 is 0x1D010003 and shifting right by 24 leaves 29. Minor and patch are free to
	// differ here.
	EXPECT_EQ(ver() >> 24, 29u) << "built against the oldest host it supports";
	auto name = module.function<const char *(*)()>("obs_module_name");
	auto description = module.function<const char *(*)()>("obs_module_description");
	ASSERT_TRUE(name && description);
	EXPECT_STREQ(name(), "Vesper Music View");
	EXPECT_STREQ(description(), "Vesper - Nocturnelle (local music overlay)");
	// Only the presence of these symbols is tested. They are all fetched under one placeholder
	// signature, so they must not be called through it; the locale functions are fetched again
	// below with their real types.
	for (const char *symbol :
	     {"obs_module_set_pointer", "obs_module_load", "obs_module_post_load", "obs_module_unload",
	      "obs_module_set_locale", "obs_module_free_locale", "obs_module_get_string"})
		EXPECT_NE(module.function<void (*)()>(symbol), nullptr) << symbol;

	// Locale: set twice in a row, then freed twice; a missing key reports false.
	auto setLocale = module.function<void (*)(const char *)>("obs_module_set_locale");
	auto freeLocale = module.function<void (*)()>("obs_module_free_locale");
	auto getString = module.function<bool (*)(const char *, const char **)>("obs_module_get_string");
	// The second call has to replace the first locale without a free in between. With de-DE set
	// last, "Width" must still resolve to the English text.
	setLocale("en-US");
	setLocale("de-DE");
	const char *text = nullptr;
	EXPECT_TRUE(getString("Width", &text));
	EXPECT_STREQ(text, "Width");
	EXPECT_FALSE(getString("NoSuchKey", &text));
	// The second free finds nothing left to release and must do no harm, and a lookup afterwards
	// has to report false instead of reading released data.
	freeLocale();
	freeLocale();
	EXPECT_FALSE(getString("Width", &text)) << "no lookup after free";
	setLocale("en-US"); // leave it as the host had it
}

TEST_F(Registration, Defaults)
{
	// The checks are all EXPECT, which carries on after a failure, so the release at the end is
	// reached either way.
	obs_data_t *d = obs_get_source_defaults("vesper_music_view");
	EXPECT_TRUE(obs_data_get_bool(d, "loop"));
	EXPECT_TRUE(obs_data_get_bool(d, "shuffle"));
	EXPECT_STREQ(obs_data_get_string(d, "playback_behavior"), "stop_restart");
	EXPECT_EQ(obs_data_get_int(d, "width"), 1000);
	EXPECT_EQ(obs_data_get_int(d, "height"), 250);
	EXPECT_STREQ(obs_data_get_string(d, "css"),
		     "body { background-color: rgba(0, 0, 0, 0); margin: 0px; overflow: hidden; }");
	EXPECT_STREQ(obs_data_get_string(d, "card"), "auto");
	EXPECT_TRUE(obs_data_get_bool(d, "follow_folders"));
	EXPECT_STREQ(obs_data_get_string(d, "track_names"), "files");
	EXPECT_TRUE(obs_data_get_bool(d, "resume"));
	EXPECT_STREQ(obs_data_get_string(d, "now_playing_folder"), "");
	// The non-ASCII character is spelled as UTF-8 byte escapes, so the comparison doesn't depend
	// on the encoding the compiler assumes for this file. The space after the last escape also
	// ends it; a hex digit there would be read as part of it.
	EXPECT_STREQ(obs_data_get_string(d, "now_playing_template"), "{artist} \xE2\x80\x94 {title}");
	EXPECT_STREQ(obs_data_get_string(d, "loudness"), "off");
	EXPECT_STREQ(obs_data_get_string(d, "on_settings_change"), "restart");
	EXPECT_STREQ(obs_data_get_string(d, "lyrics"), "off");
	EXPECT_FALSE(obs_data_has_default_value(d, "playlist"));
	obs_data_release(d);
}

TEST_F(Registration, PropertySheet)
{
	obs_properties_t *props = obs_get_source_properties("vesper_music_view");
	ASSERT_NE(props, nullptr);
	// Top-level properties only, in the order the sheet shows them; what the groups contain is
	// compared separately further down.
	const struct
	{
		const char *name;
		obs_property_type type;
		const char *label;
	} expected[] = {
		{"loop", OBS_PROPERTY_BOOL, "Loop Playlist"},
		{"shuffle", OBS_PROPERTY_BOOL, "Shuffle Playlist"},
		{"playback_behavior", OBS_PROPERTY_LIST, "Visibility Behavior"},
		{"playlist", OBS_PROPERTY_EDITABLE_LIST, "Playlist (Files and Folders)"},
		{"width", OBS_PROPERTY_INT, "Width"},
		{"height", OBS_PROPERTY_INT, "Height"},
		{"css", OBS_PROPERTY_TEXT, "Custom CSS"},
		{"on_settings_change", OBS_PROPERTY_LIST, "When settings change"},
		{"card_group", OBS_PROPERTY_GROUP, "Card"},
		{"library_group", OBS_PROPERTY_GROUP, "Library"},
		{"sound_group", OBS_PROPERTY_GROUP, "Sound"},
		{"automation_group", OBS_PROPERTY_GROUP, "Automation"},
		{"requests_group", OBS_PROPERTY_GROUP, "Song requests"},
	};
	// Table and sheet are walked in step. obs_property_next moves p on and leaves it null at the
	// end, so a sheet that is too short stops at the assertion and one that is too long leaves p
	// set after the loop. A property inserted in the middle shifts every later row, so the first
	// failure reported is the one to look at.
	obs_property_t *p = obs_properties_first(props);
	for (const auto &e : expected) {
		ASSERT_NE(p, nullptr) << e.name;
		EXPECT_STREQ(obs_property_name(p), e.name);
		EXPECT_EQ(obs_property_get_type(p), e.type) << e.name;
		EXPECT_STREQ(obs_property_description(p), e.label) << e.name;
		EXPECT_TRUE(obs_property_visible(p) && obs_property_enabled(p)) << e.name;
		obs_property_next(&p);
	}
	EXPECT_EQ(p, nullptr) << "no further properties";

	// The groups, in order; every option with its help (OBS 29 draws none beside a slider: a line under it).
	const bool oldHost = obs_get_version() < MAKE_SEMANTIC_VERSION(30, 0, 0);
	// The expected sound group follows the version of the running host, not of the headers: under
	// 30.0.0 it has crossfade_help as a third entry.
	const std::pair<const char *, std::vector<std::string>> groups[] = {
		{"card_group", {"card", "lyrics", "card_requester"}},
		{"library_group", {"follow_folders", "track_names", "resume"}},
		{"sound_group", oldHost ? std::vector<std::string>{"loudness", "crossfade_ms", "crossfade_help"}
					: std::vector<std::string>{"loudness", "crossfade_ms"}},
		{"automation_group", {"now_playing_folder", "now_playing_template"}},
		{"requests_group",
		 {"requests_enabled", "requests_per_requester", "requests_queue_size", "requests_no_repeat"}},
	};
	for (const auto &[group, names] : groups) {
		std::vector<std::string> found;
		// A group holds its own property list, which the walk above doesn't enter. Comparing the
		// collected names as vectors checks membership and order together.
		obs_property_t *q = obs_properties_first(obs_property_group_content(obs_properties_get(props, group)));
		for (; q; obs_property_next(&q))
			found.push_back(obs_property_name(q));
		EXPECT_EQ(found, names) << group;
	}
	// obs_properties_get also searches inside groups, so grouped options can be looked up here by
	// name alone.
	for (const char *name : {"loop",
				 "shuffle",
				 "playback_behavior",
				 "playlist",
				 "width",
				 "height",
				 "css",
				 "on_settings_change",
				 "card",
				 "follow_folders",
				 "track_names",
				 "resume",
				 "loudness",
				 "crossfade_ms",
				 "now_playing_folder",
				 "now_playing_template",
				 "lyrics",
				 "card_requester",
				 "requests_enabled",
				 "requests_per_requester",
				 "requests_queue_size",
				 "requests_no_repeat"}) {
		const char *help = obs_property_long_description(obs_properties_get(props, name));
		// The null test comes first because the std::string needs a real pointer. Text containing
		// ".Help" is taken for an untranslated key, since obs_module_text returns the key itself
		// when the locale has no entry for it.
		EXPECT_TRUE(help && *help && std::string(help).find(".Help") == std::string::npos) << name;
	}
	// The stored values of the lists, in order.
	const std::pair<const char *, std::vector<std::string>> lists[] = {
		{"on_settings_change", {"restart", "keep_playing"}},
		{"lyrics", {"off", "line", "two_lines"}},
		{"track_names", {"files", "tags"}},
		{"loudness", {"off", "track", "album"}},
		{"card", {"auto", "browser", "builtin"}},
	};
	for (const auto &[name, values] : lists)
		EXPECT_EQ(listValues(props, name), values) << name;

	obs_property_t *list = obs_properties_get(props, "playback_behavior");
	EXPECT_EQ(obs_property_list_type(list), OBS_COMBO_TYPE_LIST);
	EXPECT_EQ(obs_property_list_format(list), OBS_COMBO_FORMAT_STRING);
	// Asserted because the loop below reads exactly three items. This list is checked for labels
	// as well as stored values, unlike those above.
	ASSERT_EQ(obs_property_list_item_count(list), 3u);
	const char *items[][2] = {{"Stop when not visible, restart when visible", "stop_restart"},
				  {"Pause when not visible, unpause when visible", "pause_unpause"},
				  {"Always play even when not visible", "always_play"}};
	for (size_t i = 0; i < 3; i++) {
		EXPECT_STREQ(obs_property_list_item_name(list, i), items[i][0]);
		EXPECT_STREQ(obs_property_list_item_string(list, i), items[i][1]);
	}
	obs_property_t *playlist = obs_properties_get(props, "playlist");
	EXPECT_EQ(obs_property_editable_list_type(playlist), OBS_EDITABLE_LIST_TYPE_FILES_AND_URLS);
	EXPECT_EQ(obs_property_editable_list_filter(playlist), nullptr);
	EXPECT_EQ(obs_property_editable_list_default_path(playlist), nullptr);
	// The minimum and step are the same for both sizes and only the maximum differs. The defaults
	// of 1000 by 250 lie inside these ranges.
	for (const auto &[name, max] : {std::pair{"width", 3840}, std::pair{"height", 2160}}) {
		obs_property_t *i = obs_properties_get(props, name);
		EXPECT_EQ(obs_property_int_min(i), 100);
		EXPECT_EQ(obs_property_int_max(i), max);
		EXPECT_EQ(obs_property_int_step(i), 1);
	}
	EXPECT_EQ(obs_property_text_type(obs_properties_get(props, "css")), OBS_TEXT_MULTILINE);
	// Frees the properties along with the sheet, so p, list, playlist and the other pointers taken
	// from it are invalid from here on.
	obs_properties_destroy(props);
}

// Where OBS has no browser source, the CSS box and the card's browser page are not offered; the settings
// keep their keys.
class RegistrationWithoutBrowser : public PluginTest
{
protected:
	// Runs in place of PluginTest's own SetUp. The browser flag must be cleared before startHost,
	// which receives the finished setup.
	void SetUp() override
	{
		HostSetup setup;
		setup.browser = false;
		startHost(setup);
	}
};

// The css property is hidden but still present, so looking it up must succeed, while the card list
// really loses its "browser" entry: three values become two.
TEST_F(RegistrationWithoutBrowser, TheSheetHidesWhatOnlyABrowserPageUses)
{
	obs_properties_t *props = obs_get_source_properties("vesper_music_view");
	ASSERT_NE(props, nullptr);
	obs_property_t *css = obs_properties_get(props, "css");
	ASSERT_NE(css, nullptr);
	EXPECT_FALSE(obs_property_visible(css));
	EXPECT_EQ(listValues(props, "card"), (std::vector<std::string>{"auto", "builtin"}));
	obs_properties_destroy(props);
	obs_data_t *defaults = obs_get_source_defaults("vesper_music_view");
	// The same CSS default as on a host with a browser source; only the sheet differs.
	EXPECT_STREQ(obs_data_get_string(defaults, "css"),
		     "body { background-color: rgba(0, 0, 0, 0); margin: 0px; overflow: hidden; }");
	obs_data_release(defaults);
}
