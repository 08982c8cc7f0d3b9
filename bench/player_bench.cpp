// The player at library scale (100,000 tracks from a real scan): how long commands and lookups hold the
// player lock, and the resident memory a library costs per track.
//
// Lock holds are seen from the other side, the way the video tick sees them: a second thread takes
// snapshots without pause, and the longest wait of one snapshot while a command runs is that command's
// lock hold (plus scheduling noise). The reference is the longest snapshot wait while a trivial command
// (pause) runs in the same loop.
//
// The lists of the automation outlets and the queue route (the next tracks, the played ones) copy only
// positions under the lock.
//
// The library that changes in its folders is swapped in by followTrackList, which works out the new play
// order outside the lock: its lock hold should stay near the reference whatever the library's size.
//
//   player-bench [--tracks=100000]

#include "bench_library.h"
#include "library/loader.h"
#include "library/scanner.h"
#include "session/music_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long residentKb()
{
	std::ifstream in("/proc/self/status");
	std::string line;
	while (std::getline(in, line)) {
		if (line.rfind("VmRSS:", 0) == 0)
			return std::stol(line.substr(6));
	}
	return -1;
}

struct Hold
{
	double opMedianMs = 0;
	double opMaxMs = 0;
	double holdMaxMs = 0;
};

// Runs op `rounds` times while another thread snapshots the player without pause.
Hold measureHold(MusicServer &player, int rounds, const std::function<void()> &prepare, const std::function<void()> &op)
{
	std::atomic<bool> measuring{false}, done{false};
	std::atomic<double> longest{0};
	std::thread watcher([&] {
		while (!done) {
			const auto start = Clock::now();
			const StateSnapshot snap = player.snapshot();
			const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
			if (measuring && ms > longest)
				longest = ms;
			(void)snap;
		}
	});
	std::vector<double> times;
	for (int r = 0; r < rounds; r++) {
		prepare();
		measuring = true;
		const auto start = Clock::now();
		op();
		times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
		measuring = false;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	done = true;
	watcher.join();
	std::sort(times.begin(), times.end());
	return {times[times.size() / 2], times.back(), longest.load()};
}

} // namespace

int main(int argc, char **argv)
{
	int tracks = 100000;
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		if (a.rfind("--tracks=", 0) == 0)
			tracks = std::stoi(a.substr(9));
	}
	const std::string root = benchlib::library(tracks).string();

	// Memory: resident growth of a scanned and installed library, as a source holds it (player, loader
	// and its tag cache), after the first scan and after a rebuild.
	const long before = residentKb();
	MusicServer player;
	std::string message;
	const auto scanStart = Clock::now();
	if (!player.setPlaylist({root}, message)) {
		std::fprintf(stderr, "scan failed: %s\n", message.c_str());
		return 1;
	}
	const double firstScan = std::chrono::duration<double>(Clock::now() - scanStart).count();
	const long afterFirst = residentKb();
	player.setPlaylist({root}, message);
	const long afterRebuild = residentKb();
	const StateSnapshot snap = player.snapshot();
	const double pathBytes = static_cast<double>(snap.track.path.size()); // all paths have one length
	std::printf("library of %d tracks (first scan %.2f s)\n", snap.queueLength, firstScan);
	std::printf("resident memory per track: %.3f KB after the first scan, %.3f KB after a rebuild "
		    "(paths of %.0f bytes)\n\n",
		    (afterFirst - before) * 1.0 / snap.queueLength, (afterRebuild - before) * 1.0 / snap.queueLength,
		    pathBytes);

	player.setShuffle(true);
	player.setLoop(true);
	player.play();
	const int n = snap.queueLength;
	std::string lastId;
	{
		// The last track of the library: the far end of any lookup that walks.
		std::string path, cover;
		player.setShuffle(false);
		for (int i = 0; i < n - 1; i++)
			player.next();
		lastId = player.snapshot().track.id;
		player.setShuffle(true);
	}

	const int rounds = 20;
	const Hold reference = measureHold(
		player, rounds, [] {}, [&] { player.pause(); });
	const Hold shuffleOn = measureHold(
		player, rounds, [] {}, [&] { player.setShuffle(true); });
	const Hold wrap = measureHold(
		player, rounds,
		[&] {
			// to the last track of the current order
			const int index = player.snapshot().index;
			for (int i = index; i < n - 1; i++)
				player.next();
		},
		[&] { player.next(); });
	std::string path, cover;
	const Hold lookup = measureHold(
		player, rounds, [] {}, [&] { player.findTrackById(lastId, path, cover); });
	const Hold state = measureHold(
		player, rounds, [] {}, [&] { player.stateJson(); });
	// What a track change costs the tick for the automation outlets, and the longest queue route.
	const Hold lists = measureHold(
		player, rounds, [] {},
		[&] {
			player.upNext(5);
			player.history(10);
		});
	const Hold queue100 = measureHold(
		player, rounds, [] {}, [&] { player.upNext(100); });

	// A library whose folders changed (one file more, then one less again), swapped in without a stop.
	std::shared_ptr<const TrackList> scanned, grown;
	{
		TagCache cache;
		std::atomic<bool> cancel{false};
		ScanProgress progress;
		scanned = PlaylistScanner(cache, cancel, progress).scan({root});
		TrackList::Builder builder;
		for (size_t i = 0; i < scanned->size(); i++)
			builder.add(scanned->track(i));
		Track extra = scanned->track(0);
		extra.path += ".new.mp3";
		extra.id = "new";
		builder.add(extra);
		grown = builder.finish();
	}
	player.librarySink().followTrackList(scanned);
	bool toGrown = true;
	const Hold follow = measureHold(
		player, rounds, [] {},
		[&] {
			player.librarySink().followTrackList(toGrown ? grown : scanned);
			toGrown = !toGrown;
		});

	std::printf("%-28s %10s %10s %14s %8s\n", "operation", "median ms", "max ms", "lock hold ms", "/ref");
	const auto row = [&](const char *name, const Hold &h) {
		std::printf("%-28s %10.3f %10.3f %14.3f %8.2f\n", name, h.opMedianMs, h.opMaxMs, h.holdMaxMs,
			    h.holdMaxMs / reference.holdMaxMs);
	};
	row("pause (reference)", reference);
	row("shuffle on", shuffleOn);
	row("next at the end (wrap)", wrap);
	row("cover lookup, last track", lookup);
	row("state document", state);
	row("up next 5 + history 10", lists);
	row("up next 100", queue100);
	row("followed library (shuffled)", follow);
	return 0;
}
