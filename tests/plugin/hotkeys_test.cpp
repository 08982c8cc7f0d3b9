/*
 * Checks the source's hotkeys through libobs's own registry and compares their effect with that of
 * the media control calls. Two helpers walk the global hotkey list with a C callback: one collects
 * the entries of a given source, the other counts names by prefix whoever owns them. The fixture
 * gives each test a small library of three audio files. Hotkey callbacks are fired by id through
 * libobs's rerouting switch, which is global state and has to be on for them to run.
 */
#include "plugin_fixture.h"

#include <obs-hotkey.h>

#include <map>

using namespace plugintest;

namespace {

struct Registered
{
	std::map<std::string, std::string> names; // name → description
	std::map<std::string, obs_hotkey_id> ids;
};

// The hotkeys a source registered, found the way OBS's settings window finds them.
Registered hotkeysOf(obs_source_t *source)
{
	// The enumeration passes a single void pointer, so the source to look for and the results
	// travel together.
	struct Search
	{
		obs_source_t *source;
		Registered found;
	} search{source, {}};
	obs_enum_hotkeys(
		[](void *data, obs_hotkey_id id, obs_hotkey_t *key) {
			auto *s = static_cast<Search *>(data);
			// What the registerer pointer refers to depends on this type, so the check must come
			// before the cast to a weak source.
			if (obs_hotkey_get_registerer_type(key) != OBS_HOTKEY_REGISTERER_SOURCE)
				return true;
			auto *weak = static_cast<obs_weak_source_t *>(obs_hotkey_get_registerer(key));
			if (weak && obs_weak_source_references_source(weak, s->source)) {
				s->found.names[obs_hotkey_get_name(key)] = obs_hotkey_get_description(key);
				s->found.ids[obs_hotkey_get_name(key)] = id;
			}
			// Returning true keeps the enumeration going; false would end it at this entry.
			return true;
		},
		&search);
	return search.found;
}

size_t hotkeysNamed(const std::string &prefix)
{
	std::pair<const std::string *, size_t> search{&prefix, 0};
	obs_enum_hotkeys(
		[](void *data, obs_hotkey_id, obs_hotkey_t *key) {
			auto *p = static_cast<std::pair<const std::string *, size_t> *>(data);
			// rfind from position 0 can match only at the start, so a prefix in the middle of a
			// name is not counted.
			if (std::string(obs_hotkey_get_name(key)).rfind(*p->first, 0) == 0)
				p->second++;
			return true;
		},
		&search);
	return search.second;
}

} // namespace

class Hotkeys : public PluginTest
{
protected:
	void SetUp() override
	{
		PluginTest::SetUp();
		for (const char *f : {"A/a1.mp3", "A/a2.mp3", "B/b1.wav"})
			fixtures::makeAudio(dir / f);
	}
	fixtures::TempDir dir;
};

TEST_F(Hotkeys, TheSourceOffersTheMediaControls)
{
	obs_source_t *source = createSource(settingsFor({fixtures::u8(dir.path())}));
	Registered mine = hotkeysOf(source);
	for (const char *own : {"libobs.mute", "libobs.unmute", "libobs.push-to-mute", "libobs.push-to-talk"})
		mine.names.erase(own); // every audio source has these
	// Whole maps are compared, so an extra hotkey fails the test just as a missing one or a
	// changed description does.
	EXPECT_EQ(mine.names, (std::map<std::string, std::string>{{"VesperMusicView.PlayPause", "Play/Pause"},
								  {"VesperMusicView.Restart", "Restart"},
								  {"VesperMusicView.Stop", "Stop"},
								  {"VesperMusicView.Next", "Next"},
								  {"VesperMusicView.Previous", "Previous"}}));
	const Children children = childrenOf(source);
	EXPECT_TRUE(hotkeysOf(children.media).names.empty());
	EXPECT_TRUE(hotkeysOf(children.browser).names.empty());
}

// Each hotkey does what the matching media control does: two sources on one library, one driven by
// hotkeys and one by the controls, end every step alike, down to their media children.
TEST_F(Hotkeys, EachActsAsItsMediaControl)
{
	obs_source_t *byKey = createSource(settingsFor({fixtures::u8(dir.path())}), "keys");
	obs_source_t *byControl = createSource(settingsFor({fixtures::u8(dir.path())}), "controls");
	const Registered keys = hotkeysOf(byKey);
	// Without rerouting, obs_hotkey_trigger_routed_callback returns without calling anything.
	obs_hotkey_enable_callback_rerouting(true);
	const struct
	{
		const char *hotkey;
		void (*control)(obs_source_t *);
	} steps[] = {
		{"VesperMusicView.PlayPause", [](obs_source_t *s) { obs_source_media_play_pause(s, false); }},
		{"VesperMusicView.Next", obs_source_media_next},
		{"VesperMusicView.PlayPause", [](obs_source_t *s) { obs_source_media_play_pause(s, true); }},
		{"VesperMusicView.PlayPause", [](obs_source_t *s) { obs_source_media_play_pause(s, false); }},
		{"VesperMusicView.Previous", obs_source_media_previous},
		{"VesperMusicView.Stop", obs_source_media_stop},
		{"VesperMusicView.Restart", obs_source_media_restart},
	};
	for (const auto &step : steps) {
		// Emptied before each step, so the call lists compared below hold this step's calls and
		// not earlier ones.
		fakeMedia(byKey)->clearCalls();
		fakeMedia(byControl)->clearCalls();
		obs_hotkey_trigger_routed_callback(keys.ids.at(step.hotkey), true);
		obs_hotkey_trigger_routed_callback(keys.ids.at(step.hotkey), false); // a release does nothing
		step.control(byControl);
		settle(byKey);
		settle(byControl);
		EXPECT_EQ(obs_source_media_get_state(byKey), obs_source_media_get_state(byControl)) << step.hotkey;
		EXPECT_EQ(fakeMedia(byKey)->calls(), fakeMedia(byControl)->calls()) << step.hotkey;
		EXPECT_EQ(state(byKey), state(byControl)) << step.hotkey;
	}
	// Two sources that both did nothing would also agree, so the end state is checked by itself:
	// Restart after Stop plays.
	EXPECT_EQ(obs_source_media_get_state(byKey), OBS_MEDIA_STATE_PLAYING);
	obs_hotkey_enable_callback_rerouting(false);
}

TEST_F(Hotkeys, NoneRemainAfterDestroy)
{
	obs_source_t *source = createSource(settingsFor({fixtures::u8(dir.path())}));
	EXPECT_EQ(hotkeysNamed("VesperMusicView."), 5u);
	sources.clear();
	obs_source_release(source);
	// libobs destroys sources on a queue of its own; counting before it drains could still find
	// the hotkeys.
	obs_wait_for_destroy_queue();
	EXPECT_EQ(hotkeysNamed("VesperMusicView."), 0u);
}

// The property sheet of a running source shows its overlay and control panel address.
TEST_F(Hotkeys, ThePropertySheetNamesThePanelAddress)
{
	obs_source_t *source = createSource(settingsFor({fixtures::u8(dir.path())}));
	obs_properties_t *props = obs_source_properties(source);
	const char *help = obs_property_long_description(obs_properties_get(props, "playlist"));
	ASSERT_NE(help, nullptr);
	EXPECT_NE(std::string(help).find("http://127.0.0.1:18787/overlay/?panel"), std::string::npos) << help;
	// The help text belongs to the properties, so they are destroyed after its last use.
	obs_properties_destroy(props);
}
