// The folder watch's cost while folders come and go in a large followed tree: CPU time of this process
// (the watch's thread) while a folder is made and removed every 100 ms for SECONDS, against the same
// changes made in a folder no one watches, in the same run.
//   folder-watch-bench [FOLDERS=50000] [SECONDS=10]

#include "process_stats.h"

#include "library/folder_watch.h"
#include "support/fixtures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The share of one core this process took while folders came and went in `where`.
double churn(const fs::path &where, int seconds)
{
	const double before = benchlib::cpuSeconds();
	const auto start = std::chrono::steady_clock::now();
	for (int i = 0; std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds); i++) {
		const fs::path folder = where / ("new " + std::to_string(i % 2));
		if (fs::exists(folder))
			fs::remove(folder);
		else
			fs::create_directory(folder);
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	return (benchlib::cpuSeconds() - before) / seconds * 100;
}

} // namespace

int main(int argc, char **argv)
{
	const int folders = argc > 1 ? std::atoi(argv[1]) : 50000;
	const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
	fixtures::TempDir dir;
	const fs::path tree = dir / "Music";
	for (int i = 0; i < folders; i++)
		fs::create_directories(tree / std::to_string(i / 250) / std::to_string(i));
	fs::create_directories(dir / "elsewhere");

	std::atomic<int> changes{0};
	FolderWatch watch([&](bool) { changes++; });
	watch.watch(WatchSet{{fixtures::u8(tree)}, {}});
	while (!watch.ready())
		std::this_thread::sleep_for(std::chrono::milliseconds(50));

	const double reference = churn(dir / "elsewhere", seconds);
	const double watched = churn(tree / "0" / "0", seconds);
	std::this_thread::sleep_for(FolderWatch::kQuiet * 2); // the last change said
	std::printf("A folder made or removed every 100 ms for %d s, %d folders followed (%d changes said):\n", seconds,
		    folders, changes.load());
	std::printf("  in the followed tree: %.1f %% of a core; in a folder no one watches: %.1f %%\n", watched,
		    reference);
	std::printf("ratio watched / unwatched: %.2f\n", watched / std::max(reference, 0.1));
	return 0;
}
