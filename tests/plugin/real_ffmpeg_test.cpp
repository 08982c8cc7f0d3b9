#include "real_ffmpeg_fixture.h"

using namespace plugintest;

// OBS starts with the source on the program (or the user adds it to the scene on show): it is shown at
// once, while a library of any size is still being scanned. When the library comes in, it does what
// showing the source does once its library is in: plays (stop/restart, pause/unpause), or, for "always
// play", which leaves playback alone when shown, waits stopped as it would after a quick scan.
class RealFfmpegHeldScansEachBehavior : public RealFfmpegHeldScans, public ::testing::WithParamInterface<const char *>
{
};
INSTANTIATE_TEST_SUITE_P(Behaviors, RealFfmpegHeldScansEachBehavior,
			 ::testing::Values("stop_restart", "pause_unpause", "always_play"));

TEST_P(RealFfmpegHeldScansEachBehavior, AShownSourcePlaysTheLibraryThatArrivesAfterItWasShown)
{
	const char *behavior = GetParam();
	seams.hold(true);
	obs_data_t *first = settingsFor({fixtures::u8(dir / "Album")}, false, true, behavior);
	obs_source_t *source = obs_source_create("vesper_music_view", "music", first, nullptr);
	obs_data_release(first);
	sources.push_back(source);
	obs_source_add_audio_capture_callback(source, countSourceFrames, &tap);
	owner = source;
	obs_set_output_source(0, source);
	ASSERT_TRUE(waitFor([&] { return obs_source_active(source); }));
	waitTicks(10);
	EXPECT_TRUE(jsonHas(state(source), "\"queueLength\":0")) << "the scan is still held";

	seams.hold(false);
	const auto arrived = std::chrono::steady_clock::now();
	ASSERT_TRUE(waitFor([&] { return jsonHas(state(source), "\"queueLength\":3"); }));
	if (std::string(behavior) == "always_play") {
		waitTicks(30);
		EXPECT_EQ(obs_source_media_get_state(source), OBS_MEDIA_STATE_STOPPED);
		EXPECT_EQ(framesOver(300), 0);
		return;
	}
	EXPECT_TRUE(waitFor([&] { return obs_source_media_get_state(source) == OBS_MEDIA_STATE_PLAYING; }, 1000))
		<< "PLAYING within a second of the library's arrival";
	EXPECT_TRUE(waitFor([&] { return childState() == OBS_MEDIA_STATE_PLAYING && tap.sourceFrames > 0; }, 3000));
	EXPECT_EQ(loadedFile(), track(1));
	RecordProperty(
		"playing_after_ms",
		std::to_string(
			std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - arrived).count()));

	// A later settings update keeps its stop.
	obs_data_t *settings = settingsFor({fixtures::u8(dir / "Album")}, false, true, behavior);
	obs_source_update(source, settings);
	obs_data_release(settings);
	EXPECT_TRUE(waitFor([&] { return obs_source_media_get_state(source) == OBS_MEDIA_STATE_STOPPED; }));
	waitTicks(10);
	EXPECT_EQ(obs_source_media_get_state(source), OBS_MEDIA_STATE_STOPPED);
}

TEST_F(RealFfmpeg, AfterAnUpdateTheFirstTrackWaitsStoppedAndSilent)
{
	obs_source_t *source = makeSource();
	waitTicks(15);
	EXPECT_EQ(loadedFile(), track(1));
	EXPECT_NE(childState(), OBS_MEDIA_STATE_PLAYING);
	EXPECT_EQ(obs_source_media_get_state(source), OBS_MEDIA_STATE_STOPPED);
	EXPECT_EQ(framesOver(300), 0);
}

#ifdef __linux__
// A source that waits (stopped, not shown) keeps no thread of ours that has nothing to do (its server's
// and its folder watch's only); one that played and was stopped lets its sound thread go again.
TEST_F(RealFfmpeg, AWaitingSourceKeepsNoThreadThatHasNothingToDo)
{
	const std::vector<std::string> onDemand = {"vmv-pump",     "vmv-loader", "vmv-feed",
						   "vmv-loudness", "vmv-files",  "vmv-tags"};
	const auto settlesIdle = [&] {
		for (int i = 0; i < 80 * fixtures::timeScale(); i++) {
			if (fixtures::threadsNamed(onDemand) == 0)
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		return false;
	};
	obs_source_t *source = makeSource();
	EXPECT_TRUE(settlesIdle()) << fixtures::threadsNamed(onDemand) << " threads still there";
	EXPECT_EQ(fixtures::threadsNamed({"vmv-watch"}), 1);
	obs_set_output_source(0, source);
	ASSERT_TRUE(waitForSound()) << "no audio reached the source";
	EXPECT_EQ(fixtures::threadsNamed({"vmv-pump"}), 1) << "the sound is sent by one thread";
	obs_set_output_source(0, nullptr); // hidden: stopped
	EXPECT_TRUE(settlesIdle()) << fixtures::threadsNamed(onDemand) << " threads still there";
	EXPECT_EQ(obs_source_media_get_state(source), OBS_MEDIA_STATE_STOPPED);
}
#endif

TEST_F(RealFfmpeg, PlayReachesTheSourceAndTheMixOnce)
{
	obs_source_t *source = makeSource();
	obs_set_output_source(0, source); // shown and active: stop_restart plays from the start
	// A newer host starts the child a tick or two after it is asked to: wait for its sound, not for any.
	ASSERT_TRUE(waitForSound()) << "no audio reached the source";
	EXPECT_EQ(childState(), OBS_MEDIA_STATE_PLAYING);
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	std::lock_guard<std::mutex> lock(tap.mutex);
	// A 0.5 tone through the source's volume of 0.4: about 0.2 in the mix. Mixed twice it would be
	// about 0.7 (the child at full volume as well).
	EXPECT_GT(tap.mixPeak, 0.12f);
	EXPECT_LT(tap.mixPeak, 0.3f);
}

TEST_F(RealFfmpeg, PlaysWhileHiddenWithAlwaysPlay)
{
	obs_source_t *source = makeSource(true, "always_play");
	obs_source_media_play_pause(source, false);
	ASSERT_TRUE(waitForSound()) << "the hidden source stayed silent";
	EXPECT_EQ(childState(), OBS_MEDIA_STATE_PLAYING);
}

TEST_F(RealFfmpeg, PauseAndResume)
{
	obs_source_t *source = makeSource(true, "always_play");
	obs_source_media_play_pause(source, false);
	ASSERT_TRUE(waitForSound());
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	obs_source_media_play_pause(source, true);
	ASSERT_TRUE(waitFor([&] { return childState() == OBS_MEDIA_STATE_PAUSED; }));
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	const int64_t pausedAt = obs_source_media_get_time(source);
	EXPECT_EQ(framesOver(300), 0);
	EXPECT_EQ(obs_source_media_get_time(source), pausedAt) << "time frozen";
	obs_source_media_play_pause(source, false);
	ASSERT_TRUE(waitFor([&] { return childState() == OBS_MEDIA_STATE_PLAYING; }));
	EXPECT_GT(framesOver(300), 0);
	EXPECT_GE(obs_source_media_get_time(source), pausedAt) << "resumed, not restarted";
	EXPECT_EQ(loadedFile(), track(1));
}

TEST_F(RealFfmpeg, NextAndPrevious)
{
	obs_source_t *source = makeSource(true, "always_play");
	obs_source_media_play_pause(source, false);
	ASSERT_TRUE(waitForSound());
	obs_source_media_next(source);
	ASSERT_TRUE(waitFor([&] { return loadedFile() == track(2) && childState() == OBS_MEDIA_STATE_PLAYING; }));
	EXPECT_EQ(jsonString(state(source), "title"), "t2");
	EXPECT_GT(framesOver(300), 0);
	obs_source_media_previous(source);
	ASSERT_TRUE(waitFor([&] { return loadedFile() == track(1) && childState() == OBS_MEDIA_STATE_PLAYING; }));
	EXPECT_EQ(jsonString(state(source), "title"), "t1");
	EXPECT_GT(framesOver(300), 0);
}

// The host's media source logs its settings (a dozen lines with the file's path) at every update, and the
// decks update it at every track: those lines are at debug level, which OBS leaves out of its log unless
// asked; a media source of the user's keeps them at info, and every other line keeps its level.
TEST_F(RealFfmpeg, TheDecksSettingsLinesAreAtDebugLevel)
{
	obs_source_t *source = makeSource(true, "always_play");
	obs_source_media_play_pause(source, false);
	ASSERT_TRUE(waitForSound());
	obs_source_media_next(source);
	ASSERT_TRUE(waitFor([&] { return loadedFile() == track(2); }));
	obs_data_t *own = obs_data_create();
	obs_data_set_string(own, "local_file", track(3).c_str());
	obs_source_t *plain = obs_source_create("ffmpeg_source", "users media", own, nullptr);
	obs_data_release(own);
	ASSERT_TRUE(plain);
	sources.push_back(plain);

	const auto settingsLines = [&](int maxLevel, const char *name) {
		int n = 0;
		for (const std::string &line : obs->log().lines(maxLevel))
			n += line.find(std::string("[Media Source '") + name + "']: settings:") == 0 &&
			     line.find(".wav") != std::string::npos;
		return n;
	};
	EXPECT_EQ(settingsLines(LOG_INFO, "vesper_media"), 0);
	EXPECT_GE(settingsLines(LOG_DEBUG, "vesper_media"), 2) << "one a track, passed on at debug level";
	EXPECT_EQ(settingsLines(LOG_INFO, "users media"), 1);
	int ours = 0; // our own lines as they were
	for (const std::string &line : obs->log().lines(LOG_INFO))
		ours += line.find("[Vesper] embedded server at") == 0;
	EXPECT_GE(ours, 1);
}

TEST_F(RealFfmpeg, AnEndedTrackMovesOn)
{
	obs_source_t *source = makeSource(true, "always_play");
	obs_source_media_play_pause(source, false);
	ASSERT_TRUE(waitFor([&] { return jsonString(state(source), "title") == "t2"; }, 5000));
	ASSERT_TRUE(waitFor([&] { return loadedFile() == track(2) && childState() == OBS_MEDIA_STATE_PLAYING; }));
	EXPECT_GT(framesOver(300), 0);
}

TEST_F(RealFfmpeg, WithLoopOffTheLastTrackEndsStopped)
{
	obs_source_t *source = makeSource(false, "always_play");
	obs_source_media_play_pause(source, false);
	obs_source_media_next(source);
	obs_source_media_next(source);
	ASSERT_TRUE(waitFor([&] { return loadedFile() == track(3) && childState() == OBS_MEDIA_STATE_PLAYING; }));
	ASSERT_TRUE(waitFor([&] { return jsonHas(state(source), "\"stopped\":true"); }, 5000));
	const std::string s = state(source);
	EXPECT_EQ(jsonNumber(s, "index"), 2);
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	EXPECT_NE(childState(), OBS_MEDIA_STATE_PLAYING);
	EXPECT_EQ(framesOver(300), 0);
	EXPECT_EQ(jsonNumber(state(source), "index"), 2);
}

TEST_F(RealFfmpeg, AUserStopDoesNotAdvance)
{
	obs_source_t *source = makeSource(true, "always_play");
	obs_source_media_play_pause(source, false);
	ASSERT_TRUE(waitForSound());
	obs_source_media_stop(source);
	std::this_thread::sleep_for(std::chrono::milliseconds(400)); // the child reports ENDED after a stop
	const std::string s = state(source);
	EXPECT_EQ(jsonNumber(s, "index"), 0);
	EXPECT_TRUE(jsonHas(s, "\"stopped\":true"));
	EXPECT_NE(childState(), OBS_MEDIA_STATE_PLAYING);
	EXPECT_EQ(framesOver(300), 0);
}

TEST_F(RealFfmpeg, SeekFromTheOverlay)
{
	obs_source_t *source = makeSource(true, "always_play");
	obs_source_media_play_pause(source, false);
	ASSERT_TRUE(waitForSound());
	control(source, "{\"cmd\":\"seek\",\"seconds\":1.5}");
	ASSERT_TRUE(waitFor([&] { return obs_source_media_get_time(source) >= 1500; }, 1000));
	EXPECT_EQ(jsonString(state(source), "title"), "t1");
}

TEST_F(RealFfmpeg, PauseAndStopFromTheOverlaySilenceTheSound)
{
	obs_source_t *source = makeSource(true, "always_play");
	obs_source_media_play_pause(source, false);
	ASSERT_TRUE(waitForSound());
	control(source, "{\"cmd\":\"pause\"}");
	ASSERT_TRUE(waitFor([&] { return childState() == OBS_MEDIA_STATE_PAUSED; }));
	const double position = jsonNumber(state(source), "position");
	EXPECT_EQ(framesOver(300), 0);
	EXPECT_EQ(jsonNumber(state(source), "position"), position) << "the clock stands still";
	control(source, "{\"cmd\":\"play\"}");
	ASSERT_TRUE(waitFor([&] { return childState() == OBS_MEDIA_STATE_PLAYING; }));
	EXPECT_GT(framesOver(300), 0);
	// (On a loaded machine the 2-second track may have ended by now: compare with the index of the stop.)
	const double index = jsonNumber(state(source), "index");
	control(source, "{\"cmd\":\"stop\"}");
	ASSERT_TRUE(waitFor([&] { return childState() != OBS_MEDIA_STATE_PLAYING; }));
	EXPECT_EQ(framesOver(300), 0);
	EXPECT_EQ(jsonNumber(state(source), "index"), index) << "a stop is no end of track";
}

// OBS's media source registers hotkeys of its own, even as a private child; only the source's own set
// may show in the settings window.
TEST_F(RealFfmpeg, TheMediaChildHasNoHotkeysOfItsOwn)
{
	obs_source_t *source = makeSource();
	obs_source_t *child = childrenOf(source).media;
	ASSERT_NE(child, nullptr);
	struct Search
	{
		obs_source_t *child;
		std::vector<std::string> names;
	} search{child, {}};
	obs_enum_hotkeys(
		[](void *data, obs_hotkey_id, obs_hotkey_t *key) {
			auto *s = static_cast<Search *>(data);
			auto *weak = static_cast<obs_weak_source_t *>(obs_hotkey_get_registerer(key));
			if (obs_hotkey_get_registerer_type(key) == OBS_HOTKEY_REGISTERER_SOURCE && weak &&
			    obs_weak_source_references_source(weak, s->child))
				s->names.push_back(obs_hotkey_get_name(key));
			return true;
		},
		&search);
	EXPECT_TRUE(search.names.empty()) << search.names.front();
}

// The program mix (OBS's own output, not our capture callback) with the source in a scene and again in a
// nested one: a host that finds a source twice in the audio tree mixes it directly (32), or twice (29).
// Either way only the source is heard, never its media child: silenced, the mix carries nothing.
TEST_F(RealFfmpeg, TheMixCarriesOnlyTheSourceNeverItsChild)
{
	obs_source_t *source = makeSource(true, "always_play");
	obs_scene_t *inner = obs_scene_create("inner");
	obs_scene_t *outer = obs_scene_create("outer");
	obs_scene_add(inner, source);
	obs_scene_add(outer, source);
	obs_scene_add(outer, obs_scene_get_source(inner));
	obs_set_output_source(0, obs_scene_get_source(outer));
	obs_source_media_play_pause(source, false);
	ASSERT_TRUE(waitForSound());

	const auto peakOver = [&](int ms) {
		std::this_thread::sleep_for(std::chrono::milliseconds(300)); // what was mixed before the change
		tap.resetPeak();
		std::this_thread::sleep_for(std::chrono::milliseconds(ms));
		return tap.peak();
	};
	// A 0.5 tone through the source's volume of 0.4: 0.2, or 0.4 where the host mixes it twice; with
	// the child heard as well it would be 0.5 more.
	const float playing = peakOver(500);
	RecordProperty("mix_peak_playing", std::to_string(playing));
	EXPECT_GT(playing, 0.12f);
	EXPECT_LT(playing, 0.45f);

	const struct
	{
		const char *name;
		std::function<void(bool)> silence;
	} ways[] = {
		{"muted", [&](bool on) { obs_source_set_muted(source, on); }},
		{"mixers_off", [&](bool on) { obs_source_set_audio_mixers(source, on ? 0 : 0x3f); }},
		{"volume_0", [&](bool on) { obs_source_set_volume(source, on ? 0.0f : 0.4f); }},
	};
	for (const auto &way : ways) {
		way.silence(true);
		const float peak = peakOver(500);
		RecordProperty(std::string("mix_peak_") + way.name, std::to_string(peak));
		EXPECT_LT(peak, 0.001f) << way.name << ": the child is heard past its silenced source";
		way.silence(false);
		EXPECT_GT(peakOver(300), 0.12f) << way.name << ": heard again";
	}

	obs_set_output_source(0, nullptr);
	for (obs_scene_t *scene : {outer, inner}) {
		obs_source_remove(obs_scene_get_source(scene)); // a newer host wants public scenes removed first
		obs_scene_release(scene);
	}
}
