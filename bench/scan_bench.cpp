// The full playlist scan of a 10,000-file library in 500 album folders, against the floor: a bare loop
// that opens each of the same files with TagLib and reads its artist.

#include "player/music_server.h"
#include "ratio_reporter.h"
#include "support/fixtures.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 500;
constexpr int kPerFolder = 20;

fs::path libraryRoot()
{
	const char *cache = std::getenv("XDG_CACHE_HOME");
	const fs::path base = cache && *cache ? fs::path(cache) : fs::path(std::getenv("HOME")) / ".cache";
	return base / "vesper-music-view" / "bench-library";
}

// Made once and kept: ten thousand tagged MP3 files with a cover per album.
std::vector<std::string> &libraryFiles()
{
	static std::vector<std::string> files = [] {
		const fs::path root = libraryRoot();
		const fs::path done = root / ".complete";
		std::vector<std::string> out;
		for (int f = 0; f < kFolders; f++) {
			const fs::path folder = root / ("Album " + std::to_string(f));
			for (int t = 0; t < kPerFolder; t++) {
				const fs::path file = folder / ("Track " + std::to_string(t) + ".mp3");
				if (!fs::exists(done))
					fixtures::makeAudio(file);
				out.push_back(file.string());
			}
			if (!fs::exists(done))
				fixtures::writeText(folder / "cover.jpg", "jpg");
		}
		fixtures::writeText(done, "");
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

void BM_TagLibFloor(benchmark::State &state)
{
	const auto &files = libraryFiles();
	for (auto _ : state)
		benchmark::DoNotOptimize(tagLibFloor(files));
	state.counters["files"] = static_cast<double>(files.size());
}

void BM_FullScan(benchmark::State &state)
{
	libraryFiles();
	MusicServer player;
	const std::vector<std::string> entries{libraryRoot().string()};
	for (auto _ : state) {
		std::string message;
		if (!player.setPlaylist(entries, message))
			state.SkipWithError(message.c_str());
	}
	state.counters["tracks"] = player.snapshot().queueLength;
}

// Medians of several repetitions: a shared machine makes single runs noisy.
// Both loops in turn, in alternating order, so that drift of a shared machine hits them alike; the
// counter is the full scan's total time over the floor's.
void BM_ScanOverFloor(benchmark::State &state)
{
	using Clock = std::chrono::steady_clock;
	const auto &files = libraryFiles();
	MusicServer player;
	const std::vector<std::string> entries{libraryRoot().string()};
	std::chrono::duration<double> floorTime{0}, scanTime{0};
	bool scanFirst = false;
	for (auto _ : state) {
		for (int half = 0; half < 2; half++) {
			const auto start = Clock::now();
			if ((half == 0) == scanFirst) {
				std::string message;
				player.setPlaylist(entries, message);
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
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_ScanOverFloor)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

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
