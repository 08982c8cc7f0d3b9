#include "tone_mix.h"

#include <random>
#include <thread>

// Track changes as OBS's output mix carries them (tone_mix.h).

class Seamless : public ToneMix
{
};

// Three tracks in a row: no silence between them, none of any track's end lost, no click where they
// meet; in every kind of file a change can go wrong in.
TEST_F(Seamless, TracksFollowEachOtherWithoutAGap)
{
	for (const char *kind : {"wav", "flac", "mp3", "ogg", "m4a"}) {
		SCOPED_TRACE(kind);
		fs::remove_all(dir / "Tones");
		const double seconds = 1.0;
		for (int i = 1; i <= 3; i++)
			tone(std::to_string(i) + "." + kind, 200.0 * (i + 1), seconds);
		{
			std::lock_guard<std::mutex> lock(mix.mutex);
			mix.samples.clear();
			mix.packets.clear();
		}
		obs_source_t *source = play(0);
		ASSERT_TRUE(over(source, 10000)) << "the playlist ends";
		waitTicks(60); // the mix runs behind the source by the host's buffering
		obs_set_output_source(0, nullptr);
		mix.on = false;
		const std::vector<float> all = mix.copy();
		const Sound s = examine(all);
		const double heard = static_cast<double>(s.last - s.first + 1) / kRate;
		// WAV, FLAC and MP3 decode to exactly their samples: the three tracks are heard whole, back to back.
		// Ogg Vorbis and AAC decode with a few milliseconds cut or padded at a file's end, differently from
		// one FFmpeg to the next (that silence or loss is the file's own): they are held to looser bounds
		// here and their figures reported.
		const bool exact =
			std::string(kind) == "wav" || std::string(kind) == "flac" || std::string(kind) == "mp3";
		EXPECT_LE(s.longestQuiet, exact ? 48u : 48u * 12) << "no silence over 1 ms";
		EXPECT_NEAR(heard, 3 * seconds, exact ? 0.001 : 0.060) << "every track whole";
		EXPECT_LT(s.largestBend, 0.1f) << "no hard splice";
		RecordProperty(std::string(kind) + "_longest_quiet_ms", std::to_string(s.longestQuiet / 48.0));
		RecordProperty(std::string(kind) + "_heard_s", std::to_string(heard));
		RecordProperty(std::string(kind) + "_largest_bend", std::to_string(s.largestBend));
		obs_source_release(source);
		sources.clear();
		obs_wait_for_destroy_queue();
	}
}

// A crossfade of 3 s: the two tracks sound together for 3 s, one rising as the other falls, at an even
// level all through.
TEST_F(Seamless, CrossfadeOverlapsTheTracksAtAnEvenLevel)
{
	tone("1.wav", 400, 6);
	tone("2.wav", 1000, 6);
	obs_source_t *source = play(3000);
	ASSERT_TRUE(over(source, 15000)) << "the playlist ends";
	waitTicks(60);
	obs_set_output_source(0, nullptr);
	mix.on = false;
	const std::vector<float> x = mix.copy();
	const size_t window = 240; // 5 ms: whole cycles of both tones
	const double heard = 0.9 * 0.002;
	size_t both = 0;
	double steady = 0, lowest = 1e9, highest = 0;
	bool fading = false, done = false;
	for (size_t at = 0; at + window <= x.size() && !done; at += window) {
		const double a = amplitude(x, at, window, 400), b = amplitude(x, at, window, 1000);
		const double power = a * a + b * b;
		if (!fading && a > 0.5 && b < heard)
			steady = power; // the first track alone, at its full level
		// The fade: from the new track's first sound to the old one's last (the first track's onset
		// and the second's end are no part of it).
		if (steady > 0 && a > heard && b > heard) {
			fading = true;
			both++;
			lowest = std::min(lowest, power);
			highest = std::max(highest, power);
		} else if (fading) {
			done = true;
		}
	}
	ASSERT_GT(steady, 0);
	const double overlap = static_cast<double>(both * window) / kRate;
	EXPECT_NEAR(overlap, 3.0, 0.05);
	EXPECT_GT(10 * std::log10(lowest / steady), -1.0);
	EXPECT_LT(10 * std::log10(highest / steady), 1.0);
	RecordProperty("overlap_s", std::to_string(overlap));
	RecordProperty("level_low_db", std::to_string(10 * std::log10(lowest / steady)));
	RecordProperty("level_high_db", std::to_string(10 * std::log10(highest / steady)));
}

// "next", through the media control and over HTTP: the next track is heard at once (it waited in the
// other deck), after a short fade rather than a cut. The time from the command to the new tone in the
// mix is reported.
TEST_F(Seamless, NextIsHeardAtOnceAfterAShortFade)
{
	constexpr int kTracks = 15;
	std::vector<double> tones;
	for (int i = 0; i < kTracks; i++) {
		tones.push_back(400 + 200 * (i % 8)); // whole cycles in the 5 ms the test looks at
		tone(std::to_string(100 + i) + ".wav", tones.back(), 12, 0.5); // two at once stay below full scale
	}
	obs_source_t *source = play(0);
	// By the way it is asked (OBS's media control, the overlay's HTTP command): from the command to the
	// new track's first sample in the mix, by the mix's timestamps and by when the mix came out.
	std::vector<double> lags[2], delivered;
	std::mt19937 random(23);
	std::uniform_int_distribution<int> phase(0, 34000);
	for (int i = 1; i < kTracks; i++) {
		// The next track waits in the other deck once this one plays: its start in the mixer, the child
		// paused.
		ASSERT_TRUE(waitFor([&] {
			obs_source_t *spare = nullptr;
			obs_source_enum_active_sources(
				source,
				[](obs_source_t *, obs_source_t *child, void *param) {
					if (!*static_cast<obs_source_t **>(param) &&
					    std::string(obs_source_get_id(child)) == "ffmpeg_source")
						*static_cast<obs_source_t **>(param) = child;
				},
				&spare);
			if (!spare)
				return false;
			obs_data_t *settings = obs_source_get_settings(spare);
			const std::string file = obs_data_get_string(settings, "local_file");
			obs_data_release(settings);
			return file == fixtures::u8(dir / "Tones" / (std::to_string(100 + i) + ".wav")) &&
			       obs_source_media_get_state(spare) == OBS_MEDIA_STATE_PAUSED;
		}));
		waitTicks(10);
		// Commands at any point of the host's mix and video cycles.
		std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
		size_t from = 0;
		{
			std::lock_guard<std::mutex> lock(mix.mutex);
			from = mix.samples.size();
		}
		const uint64_t asked = os_gettime_ns();
		if (i % 2)
			obs_source_media_next(source);
		else
			control(source, "{\"cmd\":\"next\"}");
		ASSERT_TRUE(waitFor([&] {
			const std::vector<float> x = mix.copy();
			for (size_t at = from; at + 240 <= x.size(); at += 48)
				if (amplitude(x, at, 240, tones[i]) > 0.1)
					return true;
			return false;
		})) << "track "
		    << i + 1 << " is heard";
		waitTicks(10);
		const std::vector<float> x = mix.copy();
		size_t at = from;
		while (at + 240 <= x.size() && amplitude(x, at, 240, tones[i]) < 0.01)
			at += 24;
		lags[i % 2].push_back(static_cast<double>(static_cast<int64_t>(mix.timeOf(at) - asked)) / 1e6);
		delivered.push_back(static_cast<double>(static_cast<int64_t>(mix.arrivalOf(at) - asked)) / 1e6);
		// The old tone gone within 150 ms of the new one's start, and no click in between.
		EXPECT_LT(amplitude(x, at + 7200, 240, tones[i - 1]), 0.01) << "track " << i;
		Sound s = examine(std::vector<float>(x.begin() + static_cast<long>(from), x.end()));
		EXPECT_LT(s.largestBend, 0.1f) << "track " << i;
		EXPECT_LE(s.longestQuiet, 48u) << "track " << i;
	}
	auto median = [](std::vector<double> v) {
		std::sort(v.begin(), v.end());
		return v[v.size() / 2];
	};
	auto most = [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); };
	RecordProperty("next_heard_median_ms", std::to_string(median(lags[1])));
	RecordProperty("next_heard_max_ms", std::to_string(most(lags[1])));
	RecordProperty("next_http_heard_median_ms", std::to_string(median(lags[0])));
	RecordProperty("next_http_heard_max_ms", std::to_string(most(lags[0])));
	RecordProperty("next_out_of_mix_median_ms", std::to_string(median(delivered)));
	RecordProperty("next_out_of_mix_max_ms", std::to_string(most(delivered)));
}
