#include "plugin_fixture.h"

using namespace plugintest;

// The control panel and the source's Properties never disagree: shuffle and loop changed by a command
// are what the settings then say, and the next update of another setting leaves the music alone.
TEST_F(PluginTest, ShuffleAndLoopFromThePanelAreWhatPropertiesShow)
{
	fixtures::TempDir dir;
	for (const char *name : {"a.mp3", "b.mp3", "c.mp3"})
		fixtures::makeAudio(dir / "music" / name);
	obs_source_t *source = createSource(settingsFor({fixtures::u8(dir / "music")}, false, true, "always_play"));
	obs_source_media_play_pause(source, false);
	ASSERT_TRUE(waitFor([&] { return state(source).find("\"playing\":true") != std::string::npos; }));
	const auto setting = [&](const char *key) {
		obs_data_t *settings = obs_source_get_settings(source);
		const bool value = obs_data_get_bool(settings, key);
		obs_data_release(settings);
		return value;
	};
	control(source, "{\"cmd\":\"shuffle\",\"enabled\":true}");
	ASSERT_TRUE(waitFor([&] { return setting("shuffle"); })) << "Properties show the shuffle";
	EXPECT_TRUE(setting("loop"));

	// Another setting changed in Properties: the music plays on, shuffled.
	const std::string before = state(source);
	obs_data_t *change = obs_data_create();
	obs_data_set_int(change, "crossfade_ms", 500);
	updateSource(source, change);
	waitTicks(5);
	const std::string after = state(source);
	EXPECT_NE(after.find("\"playing\":true"), std::string::npos) << after;
	EXPECT_NE(after.find("\"shuffle\":true"), std::string::npos) << after;
	EXPECT_EQ(jsonString(after, "id"), jsonString(before, "id"));
	// And shuffle switched off in Properties is off in the player.
	obs_data_t *off = obs_data_create();
	obs_data_set_bool(off, "shuffle", false);
	updateSource(source, off);
	ASSERT_TRUE(waitFor([&] { return state(source).find("\"shuffle\":false") != std::string::npos; }));
	waitTicks(5);
	EXPECT_FALSE(setting("shuffle"));
}

// Properties open the running source's control panel with one click.
TEST_F(PluginTest, PropertiesOpenTheControlPanel)
{
	fixtures::TempDir dir;
	fixtures::makeAudio(dir / "music" / "a.mp3");
	obs_source_t *source = createSource(settingsFor({fixtures::u8(dir / "music")}));
	ASSERT_TRUE(waitFor([&] { return serverPort(source) > 0; }));
	obs_properties_t *props = obs_source_properties(source);
	obs_property_t *automation = obs_properties_get(props, "automation_group");
	ASSERT_NE(automation, nullptr);
	obs_property_t *open = obs_properties_get(obs_property_group_content(automation), "open_panel");
	ASSERT_NE(open, nullptr);
	EXPECT_EQ(obs_property_get_type(open), OBS_PROPERTY_BUTTON);
	EXPECT_EQ(obs_property_button_type(open), OBS_BUTTON_URL);
	EXPECT_EQ(std::string(obs_property_button_url(open)),
		  "http://127.0.0.1:" + std::to_string(serverPort(source)) + "/overlay/?panel");
	obs_properties_destroy(props);
}
