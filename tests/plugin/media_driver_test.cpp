#include "plugin_fixture.h"

#include <obs.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

using namespace plugintest;

// A source on a library of four tracks a1 a2 b1 b2 in library order, with its media signals counted.
class MediaDriver : public PluginTest
{
protected:
	void SetUp() override
	{
		PluginTest::SetUp();
		for (const char *f : {"A/a1.mp3", "A/a2.mp3", "B/b1.wav", "B/b2.wav"})
			fixtures::makeAudio(dir / f);
	}

	obs_source_t *makeSource(bool loop = true, const char *behavior = nullptr)
	{
		obs_source_t *source = createSource(settingsFor({fixtures::u8(dir.path())}, false, loop, behavior));
		signals.watch(source);
		source_ = source;
		return source;
	}

	void TearDown() override
	{
		signals.unwatchAll();
		PluginTest::TearDown();
	}

	std::string file(const char *name) { return fixtures::u8(dir / name); }

	void resetCounts()
	{
		for (standins::FakeMedia *m : standins::mediaChildren())
			m->clearCalls();
		signals.reset();
	}

	// The media deck heard now, and the other (which holds the next track).
	standins::FakeMedia *heard() { return fakeMedia(source_); }
	standins::FakeMedia *holding()
	{
		for (standins::FakeMedia *m : standins::mediaChildren())
			if (m != heard())
				return m;
		return nullptr;
	}
	// The other deck has loaded the next track and paused it at its start.
	bool holdsNext()
	{
		standins::FakeMedia *m = holding();
		const std::vector<std::string> calls = m ? m->calls() : std::vector<std::string>();
		return !calls.empty() && calls.back() == "pause";
	}

	fixtures::TempDir dir;
	MediaSignals signals;
	obs_source_t *source_ = nullptr;
};

struct ControlCase
{
	const char *name;
	std::function<void(obs_source_t *)> before;
	std::function<void(obs_source_t *)> control;
	int index;
	obs_media_state playerState;    // as the source reports it
	std::vector<std::string> calls; // on the media child, file names relative to the library
	int started, ended;
};

void play(obs_source_t *s)
{
	obs_source_media_play_pause(s, false);
}

// Plays, and waits until the other deck holds the next track (its start in, its child paused).
void playAndHold(obs_source_t *s)
{
	play(s);
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (std::chrono::steady_clock::now() < end) {
		for (standins::FakeMedia *m : standins::mediaChildren()) {
			const std::vector<std::string> calls = m->calls();
			if (!calls.empty() && calls.back() == "pause")
				return;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
}

const ControlCase kControlCases[] = {
	{"pause while playing",
	 play,
	 [](obs_source_t *s) { obs_source_media_play_pause(s, true); },
	 0,
	 OBS_MEDIA_STATE_PAUSED,
	 {"pause"},
	 0,
	 0},
	{"resume while paused",
	 [](obs_source_t *s) {
		 play(s);
		 obs_source_media_play_pause(s, true);
	 },
	 play,
	 0,
	 OBS_MEDIA_STATE_PLAYING,
	 {"resume"},
	 1,
	 0},
	{"play while stopped loads and restarts",
	 nullptr,
	 play,
	 0,
	 OBS_MEDIA_STATE_PLAYING,
	 {"update:A/a1.mp3", "restart"},
	 1,
	 0},
	{"restart",
	 play,
	 [](obs_source_t *s) { obs_source_media_restart(s); },
	 0,
	 OBS_MEDIA_STATE_PLAYING,
	 {"update:A/a1.mp3", "restart"},
	 1,
	 0},
	{"stop", play, [](obs_source_t *s) { obs_source_media_stop(s); }, 0, OBS_MEDIA_STATE_STOPPED, {"stop"}, 0, 1},
	{"next while playing: the deck holding it takes over",
	 playAndHold,
	 [](obs_source_t *s) { obs_source_media_next(s); },
	 1,
	 OBS_MEDIA_STATE_PLAYING,
	 {"resume"},
	 1,
	 0},
	{"next while stopped moves and plays",
	 nullptr,
	 [](obs_source_t *s) { obs_source_media_next(s); },
	 1,
	 OBS_MEDIA_STATE_PLAYING,
	 {"update:A/a2.mp3", "restart"},
	 1,
	 0},
	{"previous late in a track seeks to 0",
	 [](obs_source_t *s) {
		 play(s);
		 obs_source_media_set_time(s, 10000);
	 },
	 [](obs_source_t *s) { obs_source_media_previous(s); },
	 0,
	 OBS_MEDIA_STATE_PLAYING,
	 {"set_time:0"},
	 1,
	 0},
	{"previous early loads the previous track",
	 [](obs_source_t *s) {
		 play(s);
		 obs_source_media_next(s);
		 obs_source_media_set_time(s, 1000);
	 },
	 [](obs_source_t *s) { obs_source_media_previous(s); },
	 0,
	 OBS_MEDIA_STATE_PLAYING,
	 {"update:A/a1.mp3", "restart"},
	 1,
	 0},
	{"set time",
	 play,
	 [](obs_source_t *s) { obs_source_media_set_time(s, 42000); },
	 0,
	 OBS_MEDIA_STATE_PLAYING,
	 {"set_time:42000"},
	 0,
	 0},
};

class MediaControls : public MediaDriver, public ::testing::WithParamInterface<ControlCase>
{
};

TEST_P(MediaControls, MatchTable)
{
	const ControlCase &c = GetParam();
	obs_source_t *source = makeSource();
	if (c.before)
		c.before(source);
	settle(source);
	resetCounts();

	c.control(source);
	settle(source);

	EXPECT_EQ(jsonNumber(state(source), "index"), c.index);
	EXPECT_EQ(obs_source_media_get_state(source), c.playerState);
	std::vector<std::string> expected;
	for (const std::string &call : c.calls)
		expected.push_back(call.rfind("update:", 0) == 0 ? "update:" + file(call.c_str() + 7) : call);
	EXPECT_EQ(heard()->calls(), expected);
	EXPECT_EQ(signals.started, c.started);
	EXPECT_EQ(signals.ended, c.ended);
}

void PrintTo(const ControlCase &c, std::ostream *os)
{
	*os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, MediaControls, ::testing::ValuesIn(kControlCases),
			 [](const ::testing::TestParamInfo<ControlCase> &info) {
				 std::string name;
				 for (const char *p = info.param.name; *p; p++)
					 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
				 return name;
			 });

TEST_F(MediaDriver, TimeAndDurationComeFromTheChild)
{
	obs_source_t *source = makeSource();
	play(source);
	settle(source);
	heard()->setClock(61500, 215040);
	waitTicks(2);
	EXPECT_EQ(obs_source_media_get_time(source), 61500);
	EXPECT_EQ(obs_source_media_get_duration(source), 215040);
	// The position is what is heard: the child's less the sound on its way (the stand-in's clock stands
	// still while it plays, so that is a tick or a few behind).
	const std::string s = state(source);
	EXPECT_NEAR(jsonNumber(s, "position"), 61.5, 0.25);
	EXPECT_EQ(jsonNumber(s, "duration"), 215.04);
	heard()->setClock(-1, 100000); // a negative value leaves the clock alone
	waitTicks(2);
	EXPECT_NEAR(jsonNumber(state(source), "position"), 61.5, 0.25);
}

TEST_F(MediaDriver, PendingSeekIsAppliedInTheTick)
{
	obs_source_t *source = makeSource();
	play(source);
	settle(source);
	resetCounts();
	control(source, "{\"cmd\":\"seek\",\"seconds\":42.5}");
	settle(source);
	EXPECT_EQ(heard()->calls(), std::vector<std::string>{"set_time:42500"});
	const std::string s = state(source);
	EXPECT_EQ(jsonNumber(s, "seekTo"), -1);
	EXPECT_NEAR(jsonNumber(s, "position"), 42.5, 0.25) << "read back from the child, as heard";
}

// Seconds from the overlay become the host's milliseconds without overflow, and a seek past the end of
// the file (180 s here) is a seek to its end (where the next track takes over).
TEST_F(MediaDriver, SeeksPastTheEndGoToTheEnd)
{
	obs_source_t *source = makeSource();
	play(source);
	settle(source);
	for (const auto &c : {std::pair<const char *, const char *>{"179.5", "set_time:179500"},
			      {"500", "set_time:180000"},
			      {"1e300", "set_time:180000"}}) {
		play(source);
		settle(source);
		resetCounts();
		standins::FakeMedia *deck = heard();
		control(source, std::string("{\"cmd\":\"seek\",\"seconds\":") + c.first + "}");
		settle(source);
		const std::vector<std::string> calls = deck->calls();
		ASSERT_FALSE(calls.empty()) << c.first;
		EXPECT_EQ(calls.front(), c.second) << c.first;
	}
}

TEST_F(MediaDriver, SeekWaitsWhileNothingIsLoaded)
{
	obs_source_t *source = createSource(settingsFor({}));
	control(source, "{\"cmd\":\"seek\",\"seconds\":5}");
	waitTicks(5);
	EXPECT_EQ(jsonNumber(state(source), "seekTo"), 5);
	for (const std::string &call : fakeMedia(source)->calls())
		EXPECT_EQ(call.rfind("set_time", 0), std::string::npos) << call;
}

TEST_F(MediaDriver, EndOfTrackAdvances)
{
	obs_source_t *source = makeSource();
	play(source);
	settle(source);
	ASSERT_TRUE(waitFor([&] { return holdsNext(); }));
	resetCounts();
	heard()->setState(OBS_MEDIA_STATE_ENDED);
	settle(source);
	EXPECT_EQ(jsonNumber(state(source), "index"), 1);
	// The deck that held a2 resumes; the one that ended stops and holds the track after.
	standins::FakeMedia *old = holding();
	EXPECT_EQ(heard()->calls(), (std::vector<std::string>{"resume"}));
	ASSERT_TRUE(waitFor([&] { return old->calls().size() > 1 && old->calls().back() == "pause"; }));
	const std::vector<std::string> calls = old->calls();
	EXPECT_NE(std::find(calls.begin(), calls.end(), "stop"), calls.end());
	EXPECT_NE(std::find(calls.begin(), calls.end(), "update:" + file("B/b1.wav")), calls.end());
	EXPECT_EQ(signals.started, 1);
	EXPECT_EQ(signals.ended, 0);
}

TEST_F(MediaDriver, EndOfLastTrack)
{
	for (bool loop : {false, true}) {
		SCOPED_TRACE(loop ? "loop on" : "loop off");
		obs_source_t *source = makeSource(loop);
		play(source);
		for (int i = 0; i < 3; i++)
			obs_source_media_next(source);
		settle(source);
		if (loop) { // the first track is next, and held
			ASSERT_TRUE(waitFor([&] { return holdsNext(); }));
		}
		resetCounts();
		heard()->setState(OBS_MEDIA_STATE_ENDED);
		settle(source);
		const std::string s = state(source);
		if (loop) {
			EXPECT_EQ(jsonNumber(s, "index"), 0);
			EXPECT_TRUE(jsonHas(s, "\"playing\":true"));
			EXPECT_EQ(heard()->calls(), (std::vector<std::string>{"resume"}))
				<< "a1 was held, from the wrap";
			EXPECT_EQ(signals.started, 1);
		} else {
			EXPECT_EQ(jsonNumber(s, "index"), 3);
			EXPECT_TRUE(jsonHas(s, "\"stopped\":true"));
			EXPECT_EQ(heard()->calls(), (std::vector<std::string>{"update:" + file("B/b2.wav"), "stop"}));
			EXPECT_EQ(signals.ended, 1);
			waitTicks(3);
			EXPECT_EQ(jsonNumber(state(source), "index"), 3) << "nothing plays until a command";
		}
		obs_source_release(source);
		sources.clear();
		obs_wait_for_destroy_queue();
	}
}

TEST_F(MediaDriver, EndWhilePausedOrStoppedDoesNotAdvance)
{
	obs_source_t *source = makeSource();
	play(source);
	obs_source_media_play_pause(source, true);
	settle(source);
	heard()->setState(OBS_MEDIA_STATE_ENDED);
	settle(source);
	EXPECT_EQ(jsonNumber(state(source), "index"), 0);
	obs_source_media_stop(source);
	settle(source);
	heard()->setState(OBS_MEDIA_STATE_ENDED);
	settle(source);
	EXPECT_EQ(jsonNumber(state(source), "index"), 0);
}

TEST_F(MediaDriver, OverlayCommandsReachTheChildThroughGeneration)
{
	obs_source_t *source = makeSource();
	play(source);
	settle(source);
	ASSERT_TRUE(waitFor([&] { return holdsNext(); }));
	resetCounts();
	control(source, "{\"cmd\":\"next\"}");
	settle(source);
	EXPECT_EQ(heard()->calls(), (std::vector<std::string>{"resume"})) << "the deck holding a2 took over";

	// Play, pause and stop through the overlay change the player's flags; the tick follows them.
	const struct
	{
		const char *body;
		std::vector<std::string> calls;
		obs_media_state childState;
	} steps[] = {
		{"{\"cmd\":\"pause\"}", {"pause"}, OBS_MEDIA_STATE_PAUSED},
		{"{\"cmd\":\"play\"}", {"resume"}, OBS_MEDIA_STATE_PLAYING},
		{"{\"cmd\":\"stop\"}", {"stop"}, OBS_MEDIA_STATE_STOPPED},
		{"{\"cmd\":\"play\"}", {"restart"}, OBS_MEDIA_STATE_PLAYING},
		{"{\"cmd\":\"toggle\"}", {"pause"}, OBS_MEDIA_STATE_PAUSED},
	};
	for (const auto &step : steps) {
		resetCounts();
		control(source, step.body);
		settle(source);
		EXPECT_EQ(heard()->calls(), step.calls) << step.body;
		EXPECT_EQ(heard()->state(), step.childState) << step.body;
	}
	resetCounts();
	waitTicks(3);
	EXPECT_TRUE(heard()->calls().empty()) << "nothing is sent on ordinary frames";
}

struct ActivationCase
{
	const char *behavior;
	std::vector<std::string> onActivate, onDeactivate;
	int startedOnActivate, endedOnDeactivate;
	obs_media_state afterDeactivate;
};

class Activation : public MediaDriver, public ::testing::WithParamInterface<ActivationCase>
{
};

TEST_P(Activation, FollowsBehavior)
{
	const ActivationCase &c = GetParam();
	obs_source_t *source = makeSource(true, c.behavior);
	resetCounts();
	obs_set_output_source(0, source);
	ASSERT_TRUE(waitFor([&] { return obs_source_active(source); }));
	settle(source);
	std::vector<std::string> expected;
	for (const std::string &call : c.onActivate)
		expected.push_back(call == "update" ? "update:" + file("A/a1.mp3") : call);
	EXPECT_EQ(heard()->calls(), expected);
	EXPECT_EQ(signals.started, c.startedOnActivate);

	resetCounts();
	obs_set_output_source(0, nullptr);
	ASSERT_TRUE(waitFor([&] { return !obs_source_active(source); }));
	settle(source);
	EXPECT_EQ(heard()->calls(), c.onDeactivate);
	EXPECT_EQ(signals.ended, c.endedOnDeactivate);
	EXPECT_EQ(obs_source_media_get_state(source), c.afterDeactivate);
}

const ActivationCase kActivationCases[] = {
	{"stop_restart", {"update", "restart"}, {"stop"}, 1, 1, OBS_MEDIA_STATE_STOPPED},
	{"pause_unpause", {"restart"}, {"pause"}, 1, 0, OBS_MEDIA_STATE_PAUSED},
	{"always_play", {}, {}, 0, 0, OBS_MEDIA_STATE_STOPPED},
	{"ALWAYS_PLAY", {}, {}, 0, 0, OBS_MEDIA_STATE_STOPPED},
	{"no_such_behavior", {"update", "restart"}, {"stop"}, 1, 1, OBS_MEDIA_STATE_STOPPED},
};

INSTANTIATE_TEST_SUITE_P(Behaviors, Activation, ::testing::ValuesIn(kActivationCases),
			 [](const ::testing::TestParamInfo<ActivationCase> &info) {
				 return std::string(info.param.behavior);
			 });

// The other deck holds the next track of the play order, and holds another when the library changes
// under it; the heard track plays on meanwhile, and "next" then takes the newly held one.
TEST_F(MediaDriver, TheHeldTrackFollowsTheLibrary)
{
	obs_source_t *source = makeSource();
	play(source);
	settle(source);
	// Held: loaded, started, and paused after its first moments (a newer host runs each a tick later).
	auto holds = [&](const char *name) {
		const std::vector<std::string> calls = holding()->calls();
		return holding()->lastLoad() == file(name) && calls.size() > 1 && calls.back() == "pause";
	};
	ASSERT_TRUE(waitFor([&] { return holds("A/a2.mp3"); }));
	standins::FakeMedia *playing = heard();
	const std::vector<std::string> before = playing->calls();

	std::filesystem::remove(dir / "A/a2.mp3");
	EXPECT_TRUE(waitFor([&] { return holds("B/b1.wav"); }, 10000)) << "b1 comes next now";
	EXPECT_EQ(heard(), playing);
	EXPECT_EQ(playing->calls(), before) << "the heard track plays on";

	standins::FakeMedia *holdingB1 = holding();
	resetCounts();
	obs_source_media_next(source);
	settle(source);
	EXPECT_TRUE(jsonHas(state(source), "b1"));
	EXPECT_EQ(heard(), holdingB1);
	EXPECT_EQ(heard()->calls(), std::vector<std::string>{"resume"});
}

// Destroyed in the middle of a takeover (the old deck fading out, the new one starting): both children
// go, and nothing of libobs's is left behind (checked when the host shuts down).
TEST_F(MediaDriver, DestroyDuringATakeoverLeavesNothing)
{
	for (int round = 0; round < 4; round++) {
		SCOPED_TRACE(round % 2 ? "next from the overlay, on and on" : "next from OBS");
		obs_source_t *source = makeSource();
		play(source);
		settle(source);
		ASSERT_TRUE(waitFor([&] { return holdsNext(); }));
		// The overlay's commands move the decks from the server's thread: they go on while the source
		// is destroyed, until its server stops answering.
		std::atomic<int> answered{0};
		std::thread overlay;
		if (round % 2) {
			const int port = serverPort(source);
			overlay = std::thread([port, &answered] {
				httplib::Client client("127.0.0.1", port);
				while (client.Post("/api/control", "{\"cmd\":\"next\"}", "application/json"))
					answered++;
			});
			ASSERT_TRUE(waitFor([&] { return answered > 3; }));
		} else {
			obs_source_media_next(source);
		}
		signals.unwatchAll();
		obs_source_release(source);
		sources.clear();
		obs_wait_for_destroy_queue();
		if (overlay.joinable())
			overlay.join();
		EXPECT_TRUE(standins::mediaChildren().empty());
	}
}
