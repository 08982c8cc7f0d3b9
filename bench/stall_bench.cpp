// The host's video thread while a source's playlist is (re)scanned, in real libobs at 60 fps with the real
// media source: the longest gap between two video ticks and the frames libobs lagged, for a new source
// (first scan), one settings update and a burst of nine updates (a user typing in the properties), on
// libraries of 10,000 and 50,000 tracks, with a warm and with a cold page cache. The reference, measured
// in the same run, is the longest gap of an idle stretch of the same host.
//
//   stall-bench [--tracks=10000,50000] [--no-cold]
// Cold cases need root (they empty the page cache). VESPER_MODULE=path/to/vesper-music-view.so measures
// another build of the module.

#include "bench_library.h"
#include "bench_host.h"
#include "host/obs_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Ticks
{
	std::mutex mutex;
	std::vector<Clock::time_point> times;
	long count = 0;
};

void onTick(void *param, float)
{
	auto *ticks = static_cast<Ticks *>(param);
	std::lock_guard<std::mutex> lock(ticks->mutex);
	ticks->times.push_back(Clock::now());
	ticks->count++;
}

struct Ended
{
	std::mutex mutex;
	std::condition_variable cv;
	std::vector<Clock::time_point> times;
};

void onEnded(void *param, calldata_t *)
{
	auto *ended = static_cast<Ended *>(param);
	std::lock_guard<std::mutex> lock(ended->mutex);
	ended->times.push_back(Clock::now());
	ended->cv.notify_all();
}

struct Result
{
	double maxGapMs = 0;
	long lagged = 0;
	double seconds = 0;
};

class Bench
{
public:
	Bench(host::ObsHost &obs) : obs_(obs) { obs_add_tick_callback(onTick, &ticks_); }
	~Bench() { obs_remove_tick_callback(onTick, &ticks_); }

	// Runs `act`, waits until the source has signalled media ended after it (the end of every settings
	// update) and a few more frames went by, and reports the video thread over that stretch.
	template <class Act>
	Result measure(obs_source_t *source, Act act, double idleSeconds = 0)
	{
		{
			std::lock_guard<std::mutex> lock(ticks_.mutex);
			ticks_.times.clear();
		}
		const long laggedBefore = static_cast<long>(obs_get_lagged_frames());
		const auto start = Clock::now();
		Clock::time_point lastAction = start;
		if (source) {
			signal_handler_connect(obs_source_get_signal_handler(source), "media_ended", onEnded, &ended_);
			lastAction = act();
			std::unique_lock<std::mutex> lock(ended_.mutex);
			ended_.cv.wait_for(lock, std::chrono::seconds(300),
					   [&] { return !ended_.times.empty() && ended_.times.back() > lastAction; });
			ended_.times.clear();
			signal_handler_disconnect(obs_source_get_signal_handler(source), "media_ended", onEnded,
						  &ended_);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(300) +
					    std::chrono::milliseconds(static_cast<int>(idleSeconds * 1000)));
		Result r;
		r.lagged = static_cast<long>(obs_get_lagged_frames()) - laggedBefore;
		r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
		std::lock_guard<std::mutex> lock(ticks_.mutex);
		for (size_t i = 1; i < ticks_.times.size(); i++)
			r.maxGapMs = std::max(r.maxGapMs, std::chrono::duration<double, std::milli>(ticks_.times[i] -
												    ticks_.times[i - 1])
								  .count());
		return r;
	}

private:
	host::ObsHost &obs_;
	Ticks ticks_;
	Ended ended_;
};

obs_data_t *playlistSettings(const std::string &root, int width)
{
	obs_data_t *settings = host::playlistSettings({root});
	obs_data_set_bool(settings, "shuffle", true);
	obs_data_set_int(settings, "width", width);
	return settings;
}

void report(const char *what, int tracks, const char *cache, const Result &r, double idleGap)
{
	std::printf("%-16s %7d  %-5s  %9.1f  %7.2f  %7ld  %7.1f\n", what, tracks, cache, r.maxGapMs,
		    r.maxGapMs / idleGap, r.lagged, r.seconds);
	std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
	std::vector<int> sizes{10000, 50000};
	bool cold = true;
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		if (a.rfind("--tracks=", 0) == 0) {
			sizes.clear();
			std::stringstream list(a.substr(9));
			for (std::string n; std::getline(list, n, ',');)
				sizes.push_back(std::stoi(n));
		} else if (a == "--no-cold") {
			cold = false;
		}
	}
	if (cold && !benchlib::dropCaches()) {
		std::fprintf(stderr, "cannot empty the page cache (not root?): cold cases skipped\n");
		cold = false;
	}
	for (int n : sizes)
		benchlib::library(n);

	host::VirtualDisplay display;
	host::Options options;
	options.fps = 60;
	options.modules.push_back({VESPER_FFMPEG_MODULE, VESPER_FFMPEG_DATA});
	options.modules.push_back(benchlib::moduleUnderTest());
	host::ObsHost obs(options);
	if (!obs.ok()) {
		std::fprintf(stderr, "%s\n", obs.error().c_str());
		return 1;
	}

	Bench bench(obs);
	const Result idle = bench.measure(
		nullptr, [] { return Clock::now(); }, 2.0);
	std::printf("video at 60 fps; idle reference: longest tick gap %.1f ms, %ld frames lagged in %.1f s\n\n",
		    idle.maxGapMs, idle.lagged, idle.seconds);
	std::printf("%-16s %7s  %-5s  %9s  %7s  %7s  %7s\n", "case", "tracks", "cache", "gap (ms)", "/idle", "lagged",
		    "secs");

	for (int n : sizes) {
		const std::string root = benchlib::library(n).string();
		for (int pass = 0; pass < (cold ? 2 : 1); pass++) {
			const bool coldPass = pass == 1;
			const char *cache = coldPass ? "cold" : "warm";
			if (!coldPass) { // read every file once, so that the page cache holds the library
				const std::string warm = "find '" + root + "' -type f -exec cat {} + >/dev/null";
				if (std::system(warm.c_str()) != 0)
					std::fprintf(stderr, "could not read the library\n");
			}
			// A new source with an empty playlist, shown on the output; its first scan is the first update.
			obs_data_t *empty = obs_data_create();
			obs_source_t *source = obs_source_create("vesper_music_view", "music", empty, nullptr);
			obs_data_release(empty);
			obs_set_output_source(0, source);
			std::this_thread::sleep_for(std::chrono::milliseconds(500));

			// Updates as the properties window sends them (the width differs each time); returns when the
			// last was sent.
			int width = 1000;
			const auto updates = [&](int count) {
				Clock::time_point last;
				for (int k = 0; k < count; k++) {
					if (k > 0)
						std::this_thread::sleep_for(std::chrono::milliseconds(50));
					obs_data_t *s = playlistSettings(root, width++);
					obs_source_update(source, s);
					obs_data_release(s);
					last = Clock::now();
				}
				return last;
			};
			const struct
			{
				const char *name;
				int count;
			} cases[] = {{"first scan", 1}, {"one update", 1}, {"burst of 9", 9}};
			for (const auto &c : cases) {
				if (coldPass)
					benchlib::dropCaches();
				report(c.name, n, cache, bench.measure(source, [&] { return updates(c.count); }),
				       idle.maxGapMs);
			}

			obs_set_output_source(0, nullptr);
			obs_source_release(source);
			obs_wait_for_destroy_queue();
		}
	}
	return 0;
}
