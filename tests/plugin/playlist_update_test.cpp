// Settings updates whose scan takes long: held open at its start by the test build of the module, the
// way a large library on a slow disk holds it.

#include "plugin_fixture.h"
#include "support/hang_fs.h"

using namespace plugintest;
using namespace std::chrono_literals;

namespace {

// What one settings update did, seen from outside.
struct Observed
{
	std::vector<std::string> calls; // to the media child
	std::vector<std::string> log;   // new lines
	int started = 0, ended = 0;     // signals
	std::string state;              // the state document afterwards
};

} // namespace

class HeldScans : public PluginTest
{
protected:
	void SetUp() override
	{
		HostSetup setup;
		setup.module = VESPER_SEAMS_MODULE_PATH;
		startHost(setup);
		ASSERT_TRUE(seams.load());
		hold = seams.hold;
		scansStarted = seams.scansStarted;
		for (const char *f : {"A/a1.mp3", "A/a2.mp3", "B/b1.wav", "B/b2.wav", "B/b3.wav"})
			fixtures::makeAudio(dir / f);
	}

	void TearDown() override
	{
		seams.reset();
		signals.unwatchAll();
		PluginTest::TearDown();
	}

	obs_source_t *makeSource(const char *folder)
	{
		obs_source_t *source = createSource(settingsFor({path(folder)}));
		signals.watch(source);
		return source;
	}

	std::string path(const char *relative) const { return fixtures::u8(dir / relative); }

	void update(obs_source_t *source, const char *folder)
	{
		obs_data_t *settings = settingsFor({path(folder)});
		obs_source_update(source, settings);
		obs_data_release(settings);
	}

	// Applies an update with playlist `folder` (held or not) and observes it until the media child has
	// been given its result.
	Observed observeUpdate(obs_source_t *source, const char *folder, bool held)
	{
		standins::FakeMedia *media = fakeMedia(source);
		media->clearCalls();
		const size_t logBefore = obs->log().lines(LOG_INFO).size();
		const int startedBefore = signals.started, endedBefore = signals.ended;
		const int scansBefore = scansStarted();
		hold(held);
		update(source, folder);
		if (held) {
			EXPECT_TRUE(waitFor([&] { return scansStarted() > scansBefore; }));
			waitTicks(10);
			EXPECT_TRUE(media->calls().empty()) << "nothing is loaded while the scan is held";
			hold(false);
		}
		EXPECT_TRUE(waitFor([&] { return signals.ended > endedBefore; }));
		settle(source);
		Observed seen;
		seen.calls = media->calls();
		const std::vector<std::string> lines = obs->log().lines(LOG_INFO);
		seen.log.assign(lines.begin() + static_cast<long>(logBefore), lines.end());
		seen.started = signals.started - startedBefore;
		seen.ended = signals.ended - endedBefore;
		seen.state = state(source);
		return seen;
	}

	Seams seams;
	void (*hold)(bool) = nullptr;
	int (*scansStarted)() = nullptr;
	fixtures::TempDir dir;
	MediaSignals signals;
};

TEST_F(HeldScans, TheVideoThreadAndTheServerGoOnDuringAScan)
{
	obs_source_t *source = makeSource("A");
	control(source, "{\"cmd\":\"play\"}");
	settle(source);
	hold(true);
	const int scansBefore = scansStarted();
	update(source, "B");
	ASSERT_TRUE(waitFor([&] { return scansStarted() > scansBefore; }));

	// Ticks keep coming, the state answers at once with the old library, and the old track plays on.
	const auto start = std::chrono::steady_clock::now();
	waitTicks(15);
	EXPECT_LT(std::chrono::steady_clock::now() - start, fixtures::scaled(2s));
	const std::string during = state(source);
	EXPECT_TRUE(jsonHas(during, "\"title\":\"a1\"")) << during;
	EXPECT_TRUE(jsonHas(during, "\"playing\":true")) << during;
	EXPECT_EQ(obs_source_media_get_state(source), OBS_MEDIA_STATE_PLAYING);

	hold(false);
	ASSERT_TRUE(waitFor([&] { return jsonHas(state(source), "\"title\":\"b1\""); }));
	settle(source);
	EXPECT_EQ(fakeMedia(source)->lastLoad(), path("B/b1.wav"));
	EXPECT_EQ(fakeMedia(source)->calls().back(), "stop");
	EXPECT_EQ(obs_source_media_get_state(source), OBS_MEDIA_STATE_STOPPED);
}

TEST_F(HeldScans, ALongScanEndsTheWayAShortOneDoes)
{
	obs_source_t *quick = makeSource("A");
	const Observed direct = observeUpdate(quick, "B", false);
	obs_source_t *slow = makeSource("A");
	const Observed held = observeUpdate(slow, "B", true);

	EXPECT_EQ(held.calls, direct.calls);
	EXPECT_EQ(held.log, direct.log);
	EXPECT_EQ(held.started, direct.started);
	EXPECT_EQ(held.ended, direct.ended);
	EXPECT_EQ(held.state, direct.state);
	EXPECT_EQ(direct.ended, 1);
	ASSERT_FALSE(direct.calls.empty());
	EXPECT_EQ(direct.calls.front(), "update:" + path("B/b1.wav"));
}

TEST_F(HeldScans, AFailedLoadAfterALongScanLogsTheSameWarning)
{
	obs_source_t *source = makeSource("A");
	const Observed held = observeUpdate(source, "missing", true);
	EXPECT_EQ(held.log, std::vector<std::string>{"[Vesper] playlist: No audio found in playlist"});
	EXPECT_EQ(held.ended, 1);
	EXPECT_EQ(held.calls, std::vector<std::string>{"stop"});
	EXPECT_TRUE(jsonHas(held.state, "\"queueLength\":0,\"track\":null")) << held.state;
}

TEST_F(HeldScans, TheLastOfABurstOfUpdatesEndsInstalled)
{
	obs_source_t *source = makeSource("A");
	const int scansBefore = scansStarted();
	const int endedBefore = signals.ended;
	hold(true);
	const char *burst[] = {"B", "missing", "A", "B", "A", "B"};
	for (const char *folder : burst) {
		update(source, folder);
		waitTicks(1);
	}
	hold(false);
	ASSERT_TRUE(waitFor([&] { return signals.ended > endedBefore; }));
	waitTicks(5);
	EXPECT_LE(scansStarted() - scansBefore, 2) << "a burst costs at most two scans";
	EXPECT_EQ(signals.ended - endedBefore, 1) << "superseded updates end nothing";
	EXPECT_TRUE(jsonHas(state(source), "\"queueLength\":3")) << state(source);
	EXPECT_EQ(fakeMedia(source)->lastLoad(), path("B/b1.wav"));
	EXPECT_FALSE(obs->log().contains("[Vesper] playlist: "));
}

TEST_F(HeldScans, DestroyDuringAHeldScanReturnsPromptly)
{
	obs_source_t *source = makeSource("A");
	hold(true);
	const int scansBefore = scansStarted();
	update(source, "B");
	ASSERT_TRUE(waitFor([&] { return scansStarted() > scansBefore; }));

	sources.clear();
	const auto start = std::chrono::steady_clock::now();
	obs_source_release(source);
	obs_wait_for_destroy_queue();
	EXPECT_LT(std::chrono::steady_clock::now() - start, fixtures::scaled(500ms));
	// TearDown checks that libobs's allocations are back where they started.
}

// A playlist on a network drive that stopped answering: the scan is stuck in the system, listing a folder
// or opening a file. Removing the source, and quitting OBS, go on as if it were not.
class StuckDrive : public PluginTest
{
protected:
	static bool scanning(obs_source_t *source)
	{
		calldata_t cd = {};
		proc_handler_call(obs_source_get_proc_handler(source), "get_scan_progress", &cd);
		const bool busy = calldata_bool(&cd, "scanning");
		calldata_free(&cd);
		return busy;
	}

	obs_source_t *stuckSource(const fixtures::HangFs &drive, const char *folder)
	{
		obs_source_t *source = createSource(settingsFor({fixtures::u8(drive / folder)}));
		EXPECT_TRUE(waitFor([&] { return scanning(source); }));
		std::this_thread::sleep_for(100ms); // inside the blocked call
		return source;
	}

	fixtures::TempDir dir;
};

TEST_F(StuckDrive, DestroyAndQuitDoNotWait)
{
	fixtures::HangFs drive(dir / "drive");
	if (!drive.ok())
		GTEST_SKIP() << drive.why();

	obs_source_t *listing = stuckSource(drive, "Stuck");
	sources.clear();
	auto start = std::chrono::steady_clock::now();
	obs_source_release(listing);
	obs_wait_for_destroy_queue();
	const auto destroy = std::chrono::steady_clock::now() - start;
	RecordProperty("destroy_ms", std::to_string(std::chrono::duration<double, std::milli>(destroy).count()));
	EXPECT_LT(destroy, fixtures::scaled(250ms));

	stuckSource(drive, "Album"); // held by the test until OBS quits
	start = std::chrono::steady_clock::now();
	obs_remove_tick_callback(onTick, this);
	for (obs_source_t *s : sources)
		obs_source_release(s);
	sources.clear();
	obs_wait_for_destroy_queue();
	const long before = obs->allocationsBefore();
	obs.reset(); // obs_shutdown: modules unloaded
	const auto quit = std::chrono::steady_clock::now() - start;
	RecordProperty("quit_ms", std::to_string(std::chrono::duration<double, std::milli>(quit).count()));
	EXPECT_LT(quit, fixtures::scaled(1s));
	EXPECT_EQ(bnum_allocs(), before) << "libobs allocations left behind";

	drive.stop(); // the stuck calls return now, into code that stayed loaded for them
	std::this_thread::sleep_for(200ms);
}
