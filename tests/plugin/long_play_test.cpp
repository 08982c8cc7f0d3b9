#include "tone_mix.h"

#include <util/platform.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

// Playback that lasts, in real libobs with the real "ffmpeg_source": the state against OBS's output mix
// over many track changes. Each test track says in its sound where it is: the left channel rises evenly
// from -0.4 to 0.4 over the track (the position), the right channel holds a level of its own (the track).

namespace {

constexpr double kStep = 0.0075; // right-channel level per track number

struct Heard
{
	int track = -1;       // -1: no one track sounds alone here (silence, a join, a fade)
	double seconds = 0.0; // its position
};

// What the mix carries at sample i, given each track's length in frames: one track alone, where its
// level is clean and its position moves by one frame from the sample before (not a fade or a join,
// where two mix, nor silence).
Heard decode(const std::vector<float> &left, const std::vector<float> &right, size_t i,
	     const std::vector<size_t> &lengths)
{
	auto at = [&](size_t j) {
		Heard h;
		const double level = right[j] / kStep;
		const long k = std::lround(level) - 1;
		if (k < 0 || static_cast<size_t>(k) >= lengths.size() || std::fabs(level - std::round(level)) > 0.01 ||
		    std::fabs(left[j]) > 0.4001)
			return h;
		h.track = static_cast<int>(k);
		h.seconds = (left[j] + 0.4) / 0.8 * static_cast<double>(lengths[static_cast<size_t>(k)]) / 48000.0;
		return h;
	};
	const Heard h = at(i);
	if (h.track < 0 || i == 0 || i >= left.size())
		return Heard{};
	const Heard before = at(i - 1);
	if (before.track != h.track || std::fabs(h.seconds - before.seconds - 1 / 48000.0) > 0.05 / 48000.0)
		return Heard{};
	return h;
}

// The state document as the outside world saw it at one moment.
struct StateSample
{
	uint64_t at = 0;
	int index = -1;
	double position = 0.0;
	bool playing = false;
};

} // namespace

// OBS's output mix recorded as in tone_mix.h; the tracks are made here.
class LongPlay : public ToneMix
{
protected:
	void TearDown() override
	{
		stopSampling();
		ToneMix::TearDown();
	}

	// Track k, `frames` long, in the folder the source plays (named so that they play in order).
	void track(size_t k, size_t frames)
	{
		fs::create_directories(dir / "Coded");
		char name[32];
		std::snprintf(name, sizeof(name), "%03zu.wav", k);
		writeWav(
			dir / "Coded" / name, frames,
			[frames](size_t i) {
				return -0.4 + 0.8 * static_cast<double>(i) / static_cast<double>(frames);
			},
			[k](size_t) { return kStep * static_cast<double>(k + 1); });
		if (lengths.size() <= k)
			lengths.resize(k + 1);
		lengths[k] = frames;
	}

	obs_source_t *play(int crossfadeMs, bool loop = false)
	{
		obs_data_t *settings = settingsFor({fixtures::u8(dir / "Coded")}, false, loop, "always_play");
		obs_data_set_int(settings, "crossfade_ms", crossfadeMs);
		obs_source_t *source = createSource(settings);
		obs_source_set_volume(source, 1.0f);
		owner = source;
		mix.on = true;
		obs_set_output_source(0, source);
		obs_source_media_play_pause(source, false);
		// (A newer host runs the control at the source's next frame.)
		EXPECT_TRUE(waitFor([&] { return obs_source_media_get_state(source) == OBS_MEDIA_STATE_PLAYING; }));
		return source;
	}

	// Asks the state about every 30 ms until stopped.
	void startSampling(obs_source_t *source)
	{
		sampling = true;
		const int port = serverPort(source);
		const uint64_t prompt = fixtures::scaled(uint64_t{4000000}); // Wine's sockets are slower
		sampler = std::thread([this, port, prompt] {
			httplib::Client client("127.0.0.1", port);
			client.set_keep_alive(true);
			while (sampling) {
				const uint64_t t1 = os_gettime_ns();
				auto res = client.Get("/api/state");
				const uint64_t t2 = os_gettime_ns();
				// (An answer that took long says little about when it was true: this machine stalled.)
				if (res && res->status == 200 && t2 - t1 < prompt) {
					StateSample s;
					s.at = t1 + (t2 - t1) / 2;
					s.index = static_cast<int>(jsonNumber(res->body, "index"));
					s.position = jsonNumber(res->body, "position");
					s.playing = jsonHas(res->body, "\"playing\":true");
					std::lock_guard<std::mutex> lock(samplesMutex);
					samples.push_back(s);
				}
				std::this_thread::sleep_for(std::chrono::milliseconds(30));
			}
		});
	}
	void stopSampling()
	{
		sampling = false;
		if (sampler.joinable())
			sampler.join();
	}

	// The state against the mix at each sample: the state's place in the whole run less the mix's
	// (seconds), where one track alone sounds; tracks start `step` seconds apart.
	std::vector<std::pair<int, double>> drifts(double step)
	{
		std::vector<StateSample> taken;
		{
			std::lock_guard<std::mutex> lock(samplesMutex);
			taken = samples;
		}
		const std::vector<float> left = mix.copy(), right = mix.copyRight();
		std::vector<std::pair<int, double>> out;
		for (const StateSample &s : taken) {
			size_t i = 0;
			if (!s.playing || s.index < 0 || !mix.indexAt(s.at, i) || i >= left.size())
				continue;
			const Heard h = decode(left, right, i, lengths);
			if (h.track < 0)
				continue;
			out.emplace_back(h.track, (s.index * step + s.position) - (h.track * step + h.seconds));
		}
		return out;
	}

	// The tracks heard one after the other, each as long as it sounds alone.
	std::vector<int> order()
	{
		const std::vector<float> left = mix.copy(), right = mix.copyRight();
		std::vector<int> seen;
		for (size_t i = 0; i < left.size(); i++) {
			const Heard h = decode(left, right, i, lengths);
			if (h.track >= 0 && (seen.empty() || seen.back() != h.track))
				seen.push_back(h.track);
		}
		return seen;
	}

	// The runs of silence in the right channel between its first and last sound, in samples.
	std::vector<size_t> silences()
	{
		const std::vector<float> right = mix.copyRight();
		size_t i = 0, j = right.size();
		while (i < j && std::fabs(right[i]) < kStep / 2)
			i++;
		while (j > i && std::fabs(right[j - 1]) < kStep / 2)
			j--;
		std::vector<size_t> runs;
		size_t run = 0;
		for (size_t k = i; k < j; k++) {
			if (std::fabs(right[k]) < kStep / 2) {
				run++;
			} else if (run > 0) {
				runs.push_back(run);
				run = 0;
			}
		}
		return runs;
	}
	size_t longestSilence()
	{
		const std::vector<size_t> runs = silences();
		return runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end());
	}

	bool endsStopped(obs_source_t *source, int ms)
	{
		return waitFor([&] { return obs_source_media_get_state(source) == OBS_MEDIA_STATE_STOPPED; }, ms);
	}

	std::vector<size_t> lengths;
	std::mutex samplesMutex;
	std::vector<StateSample> samples;
	std::atomic<bool> sampling{false};
	std::thread sampler;
};

// A hundred gapless changes: what the state says stays with what is heard, from the first track to the
// last, and nothing of any track is lost or heard twice.
TEST_F(LongPlay, GaplessChangesDoNotDrift)
{
	constexpr size_t kTracks = 101;
	for (size_t k = 0; k < kTracks; k++)
		track(k, 24000);
	obs_source_t *source = play(0);
	startSampling(source);
	ASSERT_TRUE(waitFor([&] { return jsonNumber(state(source), "index") >= 1; }, 5000));
	ASSERT_TRUE(endsStopped(source, 90000)) << "the playlist ends";
	stopSampling();
	waitTicks(10);

	std::vector<int> expected(kTracks);
	for (size_t k = 0; k < kTracks; k++)
		expected[k] = static_cast<int>(k);
	EXPECT_EQ(order(), expected) << "every track, once, in order";
	// No gap at the changes. (This machine's own stalls may cost the host a stretch or so once in a long
	// run, as they would a plain media source: a few are allowed, none long.)
	size_t gaps = 0;
	for (size_t run : silences())
		gaps += run > 48;
	EXPECT_LE(gaps, 2u);
	EXPECT_LE(longestSilence(), 4800u);
	RecordProperty("gaps_over_1ms", std::to_string(gaps));
	const auto d = drifts(0.5);
	ASSERT_GT(d.size(), 1000u);
	double worst = 0, worstLate = 0;
	std::vector<double> all;
	for (const auto &[track, drift] : d) {
		worst = std::max(worst, std::fabs(drift));
		all.push_back(std::fabs(drift));
		if (track >= 90)
			worstLate = std::max(worstLate, std::fabs(drift));
	}
	// Within a mix stretch of the sound all through (a stall of this machine, which the host shows as a
	// stretch mixed late, may put a moment out by that much more).
	std::sort(all.begin(), all.end());
	EXPECT_LE(all[all.size() * 99 / 100] * 1000, 25.0);
	EXPECT_LE(worst * 1000, 50.0);
	RecordProperty("drift_worst_ms", std::to_string(worst * 1000));
	RecordProperty("drift_99th_percentile_ms", std::to_string(all[all.size() * 99 / 100] * 1000));
	RecordProperty("drift_worst_after_90_changes_ms", std::to_string(worstLate * 1000));
	// After the last sample is heard the state says so within a frame or two.
	EXPECT_EQ(jsonNumber(state(source), "index"), kTracks - 1);
}

// Twenty crossfades: the same, measured where one track sounds alone.
TEST_F(LongPlay, CrossfadesDoNotDrift)
{
	constexpr size_t kTracks = 21;
	for (size_t k = 0; k < kTracks; k++)
		track(k, 72000);
	obs_source_t *source = play(500);
	startSampling(source);
	ASSERT_TRUE(endsStopped(source, 60000)) << "the playlist ends";
	stopSampling();
	std::vector<int> expected(kTracks);
	for (size_t k = 0; k < kTracks; k++)
		expected[k] = static_cast<int>(k);
	EXPECT_EQ(order(), expected);
	const auto d = drifts(1.5 - 0.5);
	ASSERT_GT(d.size(), 300u);
	double worst = 0;
	std::vector<double> all;
	for (const auto &[track, drift] : d) {
		worst = std::max(worst, std::fabs(drift));
		all.push_back(std::fabs(drift));
	}
	std::sort(all.begin(), all.end());
	EXPECT_LE(all[all.size() * 99 / 100] * 1000, 25.0);
	EXPECT_LE(worst * 1000, 50.0);
	RecordProperty("drift_worst_ms", std::to_string(worst * 1000));
}

// Files shorter than what a deck holds of the next track, in a row and between others: each is heard
// once, in order, and the chain goes on to the end.
TEST_F(LongPlay, ShortFilesPlayOnceInOrder)
{
	const size_t frames[] = {24000, 240, 24000, 2400, 24000, 9600, 240, 240, 2400, 24000};
	for (size_t k = 0; k < std::size(frames); k++)
		track(k, frames[k]);
	obs_source_t *source = play(0);
	ASSERT_TRUE(endsStopped(source, 20000)) << "the chain goes on to the end";
	waitTicks(10);
	std::vector<int> expected(std::size(frames));
	for (size_t k = 0; k < std::size(frames); k++)
		expected[k] = static_cast<int>(k);
	EXPECT_EQ(order(), expected);
	EXPECT_EQ(jsonNumber(state(source), "index"), static_cast<double>(std::size(frames) - 1));
	for (const std::string &line : obs->log().lines())
		EXPECT_EQ(line.find("cannot play"), std::string::npos) << line;
}

// A crossfade that starts with 150 ms of the old track left, and one taken by a storm of pause and play:
// both end in sound.
TEST_F(LongPlay, LateAndStormyCrossfadesEndInSound)
{
	track(0, 192000);
	track(1, 192000);
	track(2, 192000);
	obs_source_t *source = play(3000);
	ASSERT_TRUE(waitFor([&] { return jsonNumber(state(source), "position") > 0.3; }));
	mix.clear();
	control(source, "{\"cmd\":\"seek\",\"seconds\":3.85}");
	ASSERT_TRUE(waitFor([&] { return jsonNumber(state(source), "index") == 1; }, 3000));
	ASSERT_TRUE(waitFor([&] { return jsonNumber(state(source), "position") > 1.0; }, 3000));
	// A seek is a cut: its own moment of silence is no part of the fade.
	std::vector<size_t> runs = silences();
	ASSERT_FALSE(runs.empty()) << "the seek's own gap";
	runs.erase(runs.begin());
	EXPECT_LE(runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end()), 240u)
		<< "sound all through the late fade";

	// Track 2's fade begins 3 s before its end; pause and play over and over while it runs.
	ASSERT_TRUE(waitFor([&] { return jsonNumber(state(source), "index") == 2; }, 6000));
	httplib::Client client("127.0.0.1", serverPort(source));
	for (int i = 0; i < 200; i++)
		client.Post("/api/control", i % 2 ? "{\"cmd\":\"play\"}" : "{\"cmd\":\"pause\"}", "application/json");
	client.Post("/api/control", "{\"cmd\":\"play\"}", "application/json");
	mix.clear();
	ASSERT_TRUE(waitFor([&] { return jsonHas(state(source), "\"playing\":true"); }));
	EXPECT_TRUE(
		waitFor([&] { return !mix.copyRight().empty() && longestSilence() < mix.copyRight().size(); }, 1000))
		<< "heard again after the storm";
	EXPECT_TRUE(endsStopped(source, 20000))
		<< "the last track ends (a loaded machine takes its time): " << state(source);
}

// Changes made while it plays: a new shuffle order leaves the current track sounding where it was; a
// pause loses nothing of what was on its way; a seek is heard from its new position only.
TEST_F(LongPlay, ChangesMidTrackKeepTheSound)
{
	track(0, 480000);
	track(1, 48000);
	obs_source_t *source = play(0);
	ASSERT_TRUE(waitFor([&] { return jsonNumber(state(source), "position") > 0.5; }));
	auto lastHeard = [&] {
		const std::vector<float> l = mix.copy(), r = mix.copyRight();
		for (size_t i = l.size(); i-- > 0;) {
			const Heard h = decode(l, r, i, lengths);
			if (h.track >= 0)
				return h;
		}
		return Heard{};
	};

	// Shuffle, even to the value it has: the track plays on, no gap.
	mix.clear();
	control(source, "{\"cmd\":\"shuffle\",\"enabled\":false}");
	control(source, "{\"cmd\":\"shuffle\",\"enabled\":false}");
	waitTicks(15);
	EXPECT_LE(longestSilence(), 48u);
	const std::vector<float> l = mix.copy(), r = mix.copyRight();
	ASSERT_FALSE(l.empty());
	for (size_t i = 1; i < l.size(); i++) {
		const Heard a = decode(l, r, i - 1, lengths), b = decode(l, r, i, lengths);
		if (a.track == 0 && b.track == 0) {
			ASSERT_NEAR(b.seconds - a.seconds, 1 / 48000.0, 0.0005) << "not started again: " << i;
		}
	}

	// Pause and play: on from the next sample.
	control(source, "{\"cmd\":\"pause\"}");
	waitTicks(10);
	const Heard paused = lastHeard();
	mix.clear();
	control(source, "{\"cmd\":\"play\"}");
	ASSERT_TRUE(waitFor([&] { return lastHeard().track == 0; }));
	std::vector<float> l2 = mix.copy(), r2 = mix.copyRight();
	Heard first;
	for (size_t i = 0; i < l2.size() && first.track < 0; i++)
		first = decode(l2, r2, i, lengths);
	EXPECT_NEAR(first.seconds - paused.seconds, 0.0, 0.005) << "nothing skipped across the pause";

	// A seek forward: once the new position sounds, the old one never does again.
	const double before = lastHeard().seconds;
	mix.clear();
	control(source, "{\"cmd\":\"seek\",\"seconds\":7.0}");
	waitTicks(15);
	l2 = mix.copy();
	r2 = mix.copyRight();
	bool arrived = false;
	for (size_t i = 0; i < l2.size(); i++) {
		const Heard h = decode(l2, r2, i, lengths);
		if (h.track != 0)
			continue;
		if (h.seconds > 6.9)
			arrived = true;
		if (arrived) {
			ASSERT_GT(h.seconds, 6.9) << "old sound after the seek at sample " << i;
		} else {
			ASSERT_LT(h.seconds, before + 1.0) << "sound from elsewhere before the seek at sample " << i;
		}
	}
	EXPECT_TRUE(arrived);
}

// A file that cannot be played is passed over with one warning that names it; a library where nothing
// can be played stops instead of going round.
TEST_F(LongPlay, AnUnplayableFileIsPassedOver)
{
	track(0, 24000);
	track(2, 24000);
	{
		std::mt19937 random(31);
		std::string bytes(2048, '\0');
		for (char &c : bytes)
			c = static_cast<char>(random());
		std::ofstream(dir / "Coded" / "001.mp3", std::ios::binary) << bytes;
	}
	obs_source_t *source = play(0);
	ASSERT_TRUE(endsStopped(source, fixtures::scaled(10000))) << "on to the end";
	waitTicks(5);
	EXPECT_EQ(order(), (std::vector<int>{0, 2}));
	EXPECT_EQ(
		obs->log().count("[Vesper] cannot play '" + fixtures::u8(dir / "Coded" / "001.mp3") + "': passed over"),
		1);

	// (Destroyed first, off the output too: Windows removes no file that a deck still has open.)
	obs_set_output_source(0, nullptr);
	obs_source_release(source);
	sources.clear();
	obs_wait_for_destroy_queue();
	for (const char *name : {"000.wav", "002.wav"})
		fs::remove(dir / "Coded" / name);
	std::ofstream(dir / "Coded" / "003.mp3") << "not audio";
	source = play(0, true);
	EXPECT_TRUE(endsStopped(source, fixtures::scaled(15000))) << "stopped, not going round";
	waitTicks(30);
	EXPECT_EQ(obs_source_media_get_state(source), OBS_MEDIA_STATE_STOPPED);
	EXPECT_EQ(obs->log().count("[Vesper] playlist: none of its tracks can be played"), 1);
}

// A viewer's request, asked for while a track plays with its follower already on the other deck: the
// request is heard next, joined without a gap, and the play order goes on after it where it was.
TEST_F(LongPlay, ARequestedTrackPlaysNextGaplessly)
{
	for (size_t k = 0; k < 4; k++)
		track(k, 96000);
	obs_source_t *source = play(0);
	ASSERT_TRUE(waitFor([&] { return jsonNumber(state(source), "position") > 0.8; }));
	httplib::Client client("127.0.0.1", serverPort(source));
	auto res = client.Post("/api/request", R"({"query":"003","requester":"viewer"})", "application/json");
	ASSERT_TRUE(res);
	ASSERT_EQ(res->status, 200) << res->body;
	ASSERT_TRUE(waitFor(
		[&] {
			auto list = client.Get("/api/requests");
			return list && list->body.find("\"position\":0,\"playing\":true,\"requester\":\"viewer\"") !=
					       std::string::npos;
		},
		10000))
		<< "the request plays next";
	ASSERT_TRUE(endsStopped(source, 30000)) << "the playlist ends";
	waitTicks(10);
	EXPECT_EQ(order(), (std::vector<int>{0, 3, 1, 2, 3}));
	EXPECT_LE(longestSilence(), 480u) << "no gap at the changes";
	RecordProperty("longest_silence_samples", std::to_string(longestSilence()));
}
