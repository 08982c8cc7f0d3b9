#include "real_ffmpeg_fixture.h"

#include <obs.hpp>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The library as it lives on: folders followed while the music plays, and a restart that goes on where
// the last session left off. Real libobs with the real "ffmpeg_source".

namespace {

// A tone long enough to play on while the test changes the library around it.
void longTone(const fs::path &path, int hz, int seconds = 30)
{
	fs::create_directories(path.parent_path());
	fixtures::run("sox -n -r 48000 -c 2 '" + fixtures::shellPath(path) + "' synth " + std::to_string(seconds) +
		      " sine " + std::to_string(hz) + " vol 0.5");
}

int64_t followScans(obs_source_t *source)
{
	calldata_t cd = {};
	proc_handler_call(obs_source_get_proc_handler(source), "get_scan_progress", &cd);
	const int64_t scans = calldata_int(&cd, "follow_scans");
	calldata_free(&cd);
	return scans;
}

} // namespace

class LivingLibrary : public RealFfmpeg
{
protected:
	std::string title(obs_source_t *source) { return jsonString(state(source), "title"); }
	double position(obs_source_t *source) { return jsonNumber(state(source), "position"); }
	int queueLength(obs_source_t *source) { return static_cast<int>(jsonNumber(state(source), "queueLength")); }

	// Waits for a rescan after the last one counted, and for the folders to stay quiet after it.
	bool followed(obs_source_t *source, int64_t &seen)
	{
		if (!waitFor([&] { return followScans(source) > seen; }, fixtures::scaled(5000)))
			return false;
		std::this_thread::sleep_for(1500ms);
		seen = followScans(source);
		return true;
	}
};

TEST_F(LivingLibrary, TheLibraryFollowsItsFoldersWhileTheMusicPlays)
{
	const fs::path root = dir / "Library";
	longTone(root / "A/1.wav", 330);
	longTone(root / "A/2.wav", 440);
	longTone(root / "B/4.wav", 550, 2);
	obs_data_t *settings = settingsFor({fixtures::u8(root)}, false, true, "always_play");
	obs_source_t *source = createSource(settings);
	obs_source_add_audio_capture_callback(source, countSourceFrames, &tap);
	owner = source;
	MediaSignals signals;
	signals.watch(source);

	obs_source_media_play_pause(source, false);
	obs_source_media_next(source);
	ASSERT_TRUE(waitForSound());
	ASSERT_EQ(title(source), "2");
	ASSERT_TRUE(waitFor([&] { return position(source) > 0.5; }));
	signals.reset();
	int64_t seen = followScans(source);
	const auto unchanged = [&](const char *step) {
		EXPECT_EQ(title(source), "2") << step;
		EXPECT_EQ(obs_source_media_get_state(source), OBS_MEDIA_STATE_PLAYING) << step;
		EXPECT_EQ(childState(), OBS_MEDIA_STATE_PLAYING) << step;
		EXPECT_EQ(loadedFile(), fixtures::u8(root / "A/2.wav")) << step << ": the child kept its file";
		EXPECT_EQ(signals.started + signals.ended, 0) << step << ": no media signal";
	};

	// Three files added.
	double before = position(source);
	fixtures::makeAudio(root / "A/3.mp3");
	fixtures::makeAudio(root / "A/1b.flac");
	fixtures::makeAudio(root / "B/5.ogg");
	ASSERT_TRUE(followed(source, seen));
	EXPECT_EQ(queueLength(source), 6);
	unchanged("added");
	EXPECT_GT(position(source), before) << "the position goes on";

	// A folder renamed.
	fs::rename(root / "B", root / "C");
	ASSERT_TRUE(followed(source, seen));
	unchanged("renamed");

	// 500 files copied at once.
	fs::create_directories(root / "Many");
	const int64_t beforeCopy = seen;
	for (int i = 0; i < 500; i++)
		fs::copy_file(fixtures::AudioFactory::instance().templateFor(".mp3"),
			      root / ("Many/" + std::to_string(1000 + i) + ".mp3"));
	ASSERT_TRUE(followed(source, seen));
	EXPECT_EQ(queueLength(source), 506);
	EXPECT_LE(seen - beforeCopy, 2) << "a copy of 500 files: one rescan or two";
	RecordProperty("rescans_for_500_files", std::to_string(seen - beforeCopy));
	unchanged("copied");

	// The playing file removed: it plays on, and its follower comes next. (Windows removes no file that is
	// open: there one played before goes instead, and the walk below is the same.)
	before = position(source);
#ifdef _WIN32
	fs::remove(root / "A/1.wav");
#else
	fs::remove(root / "A/2.wav");
#endif
	ASSERT_TRUE(followed(source, seen));
	EXPECT_EQ(queueLength(source), 505);
	unchanged("current removed");
	EXPECT_GT(position(source), before);

	// The library, walked with "next": 1, 1b, 3 (A); 4, 5 (C, renamed); then Many.
	obs_source_media_next(source);
	std::vector<std::string> walked;
	for (int i = 0; i < 5; i++) {
		ASSERT_TRUE(waitFor([&] { return !title(source).empty() && title(source) != "2"; }));
		const std::string s = state(source);
		walked.push_back(jsonString(s, "title") + "@" + jsonString(s, "album"));
		obs_source_media_next(source);
		waitTicks(2);
	}
	EXPECT_EQ(walked, (std::vector<std::string>{"3@A", "4@C", "5@C", "1000@Many", "1001@Many"}))
		<< "the follower of the removed track first, then the order on";
	EXPECT_EQ(signals.ended, 0) << "no media-ended through all of it";
	signals.unwatchAll();
}

TEST_F(LivingLibrary, ASourceIsDestroyedAtOnceWhileChangesPour)
{
	const fs::path root = dir / "Library";
	longTone(root / "A/1.wav", 330, 5);
	obs_source_t *source = createSource(settingsFor({fixtures::u8(root)}, false, true, "always_play"));
	std::atomic<bool> stop{false};
	std::thread storm([&] {
		for (int i = 0; !stop; i++) {
			const fs::path file = root / ("A/storm" + std::to_string(i % 40) + ".mp3");
			std::error_code ec;
			fs::copy_file(fixtures::AudioFactory::instance().templateFor(".mp3"), file,
				      fs::copy_options::overwrite_existing, ec);
			if (i % 3 == 0)
				fs::remove(file, ec);
		}
	});
	waitTicks(30); // the storm is under way, the watch in place
	sources.erase(std::find(sources.begin(), sources.end(), source));
	const auto start = std::chrono::steady_clock::now();
	obs_source_release(source);
	obs_wait_for_destroy_queue();
	const auto took = std::chrono::steady_clock::now() - start;
	stop = true;
	storm.join();
	RecordProperty("destroy_ms", std::to_string(std::chrono::duration<double, std::milli>(took).count()));
	EXPECT_LT(took, fixtures::scaled(250ms));
}

// Saved with a scene collection and loaded again: the source goes back to its track and position,
// playing when the visibility behaviour plays it now.
struct ResumeCase
{
	const char *name;
	const char *behavior;
	bool resume;
	bool showAfterLoad;
	bool playsAfterLoad;
};

void PrintTo(const ResumeCase &c, std::ostream *out)
{
	*out << c.name;
}

class Resume : public LivingLibrary, public ::testing::WithParamInterface<ResumeCase>
{
protected:
	// Once the child plays, its clock is at the saved position within a second (a newer host seeks a
	// tick or two after the start): playing from 0, it could not get there in that time.
	bool reachesSoon(obs_source_t *source, double position)
	{
		const bool there =
			waitFor([&] { return obs_source_media_get_time(source) / 1000.0 >= position - 1.0; }, 1000);
		const double now = obs_source_media_get_time(source) / 1000.0;
		RecordProperty("child_time_s", std::to_string(now));
		return there && now <= position + 2.0;
	}
};

INSTANTIATE_TEST_SUITE_P(Cases, Resume,
			 ::testing::Values(ResumeCase{"always_play", "always_play", true, false, true},
					   ResumeCase{"stop_restart_hidden", "stop_restart", true, false, false},
					   ResumeCase{"stop_restart_shown", "stop_restart", true, true, true},
					   ResumeCase{"pause_unpause_shown", "pause_unpause", true, true, true},
					   ResumeCase{"off", "always_play", false, false, false}),
			 [](const ::testing::TestParamInfo<ResumeCase> &info) { return std::string(info.param.name); });

TEST_P(Resume, ASavedSourceGoesOnWhereItWas)
{
	const ResumeCase &c = GetParam();
	const fs::path album = dir / "Long";
	longTone(album / "1.wav", 330, 20);
	longTone(album / "2.wav", 440, 20);
	longTone(album / "3.wav", 550, 20);
	obs_data_t *settings = settingsFor({fixtures::u8(album)}, false, true, c.behavior);
	obs_data_set_bool(settings, "resume", c.resume);
	obs_source_t *source = createSource(settings);
	owner = source;
	obs_source_media_play_pause(source, false);
	obs_source_media_next(source);
	ASSERT_TRUE(waitFor([&] { return childState() == OBS_MEDIA_STATE_PLAYING && title(source) == "2"; }));
	ASSERT_TRUE(waitFor([&] { return position(source) >= 3.0; }, 8000));

	OBSDataAutoRelease saved = obs_save_source(source);
	OBSDataAutoRelease savedSettings = obs_data_get_obj(saved, "settings");
	const double savedPosition = obs_data_get_double(savedSettings, "resume_position");
	if (c.resume) {
		EXPECT_EQ(obs_data_get_string(savedSettings, "resume_track"), fixtures::u8(album / "2.wav"));
		EXPECT_NEAR(savedPosition, 3.0, 1.0);
		EXPECT_TRUE(obs_data_get_bool(savedSettings, "resume_playing"));
	} else {
		EXPECT_FALSE(obs_data_has_user_value(savedSettings, "resume_track"));
	}
	sources.erase(std::find(sources.begin(), sources.end(), source));
	obs_source_release(source);
	obs_wait_for_destroy_queue();

	// The next session.
	obs_source_t *loaded = obs_load_source(saved);
	ASSERT_NE(loaded, nullptr);
	sources.push_back(loaded);
	settle(loaded);
	owner = loaded;
	if (c.showAfterLoad)
		obs_set_output_source(0, loaded);
	ASSERT_TRUE(waitFor([&] { return queueLength(loaded) == 3; }));
	if (!c.resume) {
		waitTicks(10);
		EXPECT_EQ(title(loaded), "1");
		EXPECT_EQ(obs_source_media_get_state(loaded), OBS_MEDIA_STATE_STOPPED);
		EXPECT_LT(position(loaded), 0.5);
		return;
	}
	EXPECT_EQ(title(loaded), "2");
	if (c.playsAfterLoad) {
		ASSERT_TRUE(waitFor([&] { return childState() == OBS_MEDIA_STATE_PLAYING; }, 3000));
		EXPECT_TRUE(reachesSoon(loaded, savedPosition)) << "the child plays from the saved position";
		EXPECT_EQ(obs_source_media_get_state(loaded), OBS_MEDIA_STATE_PLAYING);
		EXPECT_EQ(loadedFile(), fixtures::u8(album / "2.wav"));
	} else {
		waitTicks(15);
		EXPECT_NE(childState(), OBS_MEDIA_STATE_PLAYING);
		EXPECT_NE(obs_source_media_get_state(loaded), OBS_MEDIA_STATE_PLAYING);
		EXPECT_NEAR(position(loaded), savedPosition, 1.0) << "standing at the saved position";
		// Shown later: it goes on from there.
		obs_set_output_source(0, loaded);
		ASSERT_TRUE(waitFor([&] { return childState() == OBS_MEDIA_STATE_PLAYING; }, 3000));
		EXPECT_TRUE(reachesSoon(loaded, savedPosition)) << "the child goes on from the saved position";
		EXPECT_EQ(title(loaded), "2");
	}
}
