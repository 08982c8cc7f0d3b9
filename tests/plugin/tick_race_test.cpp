// Commands from the overlay arrive on the server's thread at any moment, also while the video tick hands
// a file to the media child. Whatever the interleaving, the child ends on the track the state names.

#include "plugin_fixture.h"

#include <thread>

using namespace plugintest;
using namespace std::chrono_literals;

class TickRace : public PluginTest
{
protected:
	void SetUp() override
	{
		HostSetup setup;
		setup.module = VESPER_SEAMS_MODULE_PATH;
		startHost(setup);
		ASSERT_TRUE(seams.load());
		for (int i = 1; i <= 24; i++) {
			char name[32];
			std::snprintf(name, sizeof name, "A/t%02d.mp3", i);
			fixtures::makeAudio(dir / name);
		}
	}

	void TearDown() override
	{
		seams.reset();
		PluginTest::TearDown();
	}

	Seams seams;
	fixtures::TempDir dir;
};

TEST_F(TickRace, TheChildEndsOnTheTrackOfTheState)
{
	obs_source_t *source = createSource(settingsFor({fixtures::u8(dir.path())}));
	ASSERT_TRUE(waitFor([&] { return jsonHas(state(source), "\"queueLength\":24"); }));
	obs_source_media_play_pause(source, false);
	seams.delayChildUpdates(20); // a busy host: the child takes a while over each file
	for (int round = 0; round < 6; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		// Nexts from the overlay while the tick reloads the child, and from the host's controls.
		std::thread overlay([&] {
			for (int i = 0; i < 8; i++) {
				control(source, "{\"cmd\":\"next\"}");
				std::this_thread::sleep_for(std::chrono::milliseconds(3 * i));
			}
		});
		for (int i = 0; i < 3; i++) {
			obs_source_media_next(source);
			std::this_thread::sleep_for(7ms);
		}
		overlay.join();
		// Once the commands stop, the tick brings the child to the player's current track.
		const auto settled = [&] {
			const std::string title = jsonString(state(source), "title");
			return !title.empty() &&
			       fakeMedia(source)->lastLoad() == fixtures::u8(dir / ("A/" + title + ".mp3"));
		};
		EXPECT_TRUE(waitFor(settled, 3000)) << "state on " << jsonString(state(source), "title")
						    << ", child on " << fakeMedia(source)->lastLoad();
		waitTicks(5);
		EXPECT_TRUE(settled()) << "and stays there";
	}
}
