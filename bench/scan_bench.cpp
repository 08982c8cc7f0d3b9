// The playlist scan of a 10,000-file library (500 album folders with covers) against the floor: a bare
// single-thread loop that opens each of the same files with TagLib and reads its artist. Three scans: the
// first scan of a player (its tag cache empty), a rebuild of the unchanged library (every artist from the
// cache), and both interleaved with the floor so that drift of a shared machine hits them alike.

#include "bench_library.h"
#include "session/music_server.h"
#include "ratio_reporter.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr int kTracks = 10000;

const std::string &libraryRoot()
{
	static const std::string root = benchlib::library(kTracks).string();
	return root;
}

const std::vector<std::string> &libraryFiles()
{
	static const std::vector<std::string> files = [] {
		std::vector<std::string> out;
		for (const auto &entry : fs::recursive_directory_iterator(libraryRoot()))
			if (entry.path().extension() == ".mp3")
				out.push_back(entry.path().string());
		return out;
	}();
	return files;
}

// The floor: open each file with TagLib and read its artist, nothing else.
size_t tagLibFloor(const std::vector<std::string> &files)
{
	size_t total = 0;
	for (const std::string &path : files) {
		TagLib::FileRef ref(path.c_str(), false);
		if (ref.tag())
			total += ref.tag()->artist().size();
	}
	return total;
}

void scanOnce(MusicServer &player, benchmark::State &state)
{
	std::string message;
	if (!player.setPlaylist({libraryRoot()}, message))
		state.SkipWithError(message.c_str());
}

void BM_TagLibFloor(benchmark::State &state)
{
	const auto &files = libraryFiles();
	for (auto _ : state)
		benchmark::DoNotOptimize(tagLibFloor(files));
	state.counters["files"] = static_cast<double>(files.size());
}

void BM_FirstScan(benchmark::State &state)
{
	for (auto _ : state) {
		MusicServer player; // a new player: nothing cached
		scanOnce(player, state);
	}
}

void BM_Rebuild(benchmark::State &state)
{
	MusicServer player;
	benchmark::State *none = &state;
	scanOnce(player, *none); // fills the tag cache
	for (auto _ : state)
		scanOnce(player, state);
	state.counters["tracks"] = player.snapshot().queueLength;
}

// Both loops in turn, in alternating order; the counter is the scan's total time over the floor's.
template <bool Rebuild>
void BM_OverFloor(benchmark::State &state)
{
	using Clock = std::chrono::steady_clock;
	const auto &files = libraryFiles();
	MusicServer kept;
	if (Rebuild)
		scanOnce(kept, state);
	std::chrono::duration<double> floorTime{0}, scanTime{0};
	bool scanFirst = false;
	for (auto _ : state) {
		for (int half = 0; half < 2; half++) {
			const auto start = Clock::now();
			if ((half == 0) == scanFirst) {
				if (Rebuild) {
					scanOnce(kept, state);
				} else {
					MusicServer fresh;
					scanOnce(fresh, state);
				}
				scanTime += Clock::now() - start;
			} else {
				benchmark::DoNotOptimize(tagLibFloor(files));
				floorTime += Clock::now() - start;
			}
		}
		scanFirst = !scanFirst;
	}
	state.counters["scan/floor"] = scanTime.count() / floorTime.count();
}

BENCHMARK(BM_TagLibFloor)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_FirstScan)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_OverFloor, false)
	->Name("BM_FirstScanOverFloor")
	->Unit(benchmark::kMillisecond)
	->Iterations(10)
	->Repetitions(3)
	->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_OverFloor, true)
	->Name("BM_RebuildOverFloor")
	->Unit(benchmark::kMillisecond)
	->Iterations(10)
	->Repetitions(3)
	->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	libraryFiles(); // make the library before anything is timed
	RatioReporter reporter("BM_TagLibFloor");
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	return 0;
}
