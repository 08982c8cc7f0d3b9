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
