// What sources cost while they wait, in real libobs: 1, 10 and 30 of our sources in no shown scene,
// stopped, with the built-in card and a small library, against the host alone in the same run (threads,
// resident size, CPU over a stretch); then one of them playing against a bare "ffmpeg_source" playing
// the same file (no card drawn), and the threads of a bare media source holding the file. Threads are
// the process's tasks; CPU is its user + system time.
//
//   sources-bench [--seconds=10] [--threads] [--card=builtin|browser]
// (--threads lists the new threads by name; --card=browser measures the sources without a card)
// VESPER_MODULE=path/to/vesper-music-view.so measures another build of the module.

#include "bench_host.h"
#include "process_stats.h"
#include "support/fixtures.h"
#include "host/obs_host.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

long residentKb()
{
	return benchlib::statusKb("VmRSS:");
}

// Thread names and how many of each the process has.
std::map<std::string, int> threadNames()
{
	std::map<std::string, int> names;
	for (const auto &task : fs::directory_iterator("/proc/self/task")) {
		std::ifstream comm(task.path() / "comm");
		std::string name;
		std::getline(comm, name);
		names[name]++;
	}
	return names;
}

// CPU time (s) each thread name has used so far.
std::map<std::string, double> threadCpu()
{
	std::map<std::string, double> cpu;
	const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
	for (const auto &task : fs::directory_iterator("/proc/self/task")) {
		std::ifstream statFile(task.path() / "stat");
		std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
		const size_t open = stat.find('('), close = stat.rfind(')');
		if (open == std::string::npos || close == std::string::npos)
			continue;
		const std::string name = stat.substr(open + 1, close - open - 1);
		std::istringstream rest(stat.substr(close + 2));
		std::string field;
		double user = 0, system = 0;
		for (int i = 3; i <= 15 && rest >> field; i++) {
			if (i == 14)
				user = std::atof(field.c_str());
			if (i == 15)
				system = std::atof(field.c_str());
		}
		cpu[name] += (user + system) / tick;
	}
	return cpu;
}

int threadCount()
{
	int n = 0;
	for (const auto &[name, count] : threadNames())
		n += count;
	return n;
}

struct Sample
{
	int threads = 0;
	long rssKb = 0;
	long anonKb = 0;
	double cpu = 0;
	std::map<std::string, double> cpuByThread; // over the stretch (threads that lived through it)
};

Sample measure(double seconds)
{
	std::this_thread::sleep_for(std::chrono::seconds(3)); // start-up work (scans, first frames) done
	const auto threadsBefore = threadCpu();
	const double before = benchlib::cpuSeconds();
	std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
	Sample s{threadCount(), residentKb(), benchlib::statusKb("RssAnon:"), benchlib::cpuSeconds() - before,
		 threadCpu()};
	for (auto &[name, cpu] : s.cpuByThread) {
		const auto it = threadsBefore.find(name);
		cpu -= it == threadsBefore.end() ? 0 : it->second;
	}
	return s;
}

std::string cardMode = "builtin";

obs_source_t *ourSource(const fs::path &library, int i)
{
	obs_data_t *settings = host::playlistSettings({library.string()});
	obs_data_set_string(settings, "card", cardMode.c_str());
	obs_source_t *source =
		obs_source_create("vesper_music_view", ("music " + std::to_string(i)).c_str(), settings, nullptr);
	obs_data_release(settings);
	return source;
}

void printThreadDiff(const std::map<std::string, int> &before, const std::map<std::string, int> &after)
{
	for (const auto &[name, count] : after) {
		const auto it = before.find(name);
		const int was = it == before.end() ? 0 : it->second;
		if (count != was)
			std::printf("    %-18s %+d\n", name.c_str(), count - was);
	}
}

} // namespace

int main(int argc, char **argv)
{
	double seconds = 10;
	bool listThreads = false;
	for (int i = 1; i < argc; i++) {
		const std::string arg = argv[i];
		if (arg.rfind("--seconds=", 0) == 0)
			seconds = std::atof(arg.c_str() + 10);
		else if (arg == "--threads")
			listThreads = true;
		else if (arg.rfind("--card=", 0) == 0)
			cardMode = arg.substr(7);
	}
	fixtures::TempDir dir;
	for (int i = 1; i <= 3; i++)
		fixtures::run("ffmpeg -v error -y -f lavfi -i sine=frequency=" + std::to_string(220 * i) +
			      ":duration=60:sample_rate=48000 -ac 2 -metadata title='Track " + std::to_string(i) +
			      "' '" + (dir / ("track" + std::to_string(i) + ".flac")).string() + "'");
	fixtures::run("ffmpeg -v error -y -f lavfi -i testsrc2=s=600x600 -frames:v 1 '" + (dir / "cover.jpg").string() +
		      "'");

	host::VirtualDisplay display;
	host::Options options;
	options.fps = 60;
	options.modules.push_back({VESPER_FFMPEG_MODULE, VESPER_FFMPEG_DATA});
	options.modules.push_back({VESPER_TEXT_MODULE, VESPER_TEXT_DATA});
	options.modules.push_back(benchlib::moduleUnderTest());
	host::ObsHost obs(options);
	if (!obs.ok()) {
		std::fprintf(stderr, "%s\n", obs.error().c_str());
		return 1;
	}

	const auto alone = threadNames();
	const Sample host = measure(seconds);
	std::printf("host alone: %d threads, %ld KB, %.3f CPU-s per %.0f s\n", host.threads, host.rssKb, host.cpu,
		    seconds);

	std::vector<obs_source_t *> sources;
	double lastPerSource = 0;
	for (const int count : {1, 10, 30}) {
		while (static_cast<int>(sources.size()) < count)
			sources.push_back(ourSource(dir.path(), static_cast<int>(sources.size())));
		const Sample s = measure(seconds);
		lastPerSource = (s.threads - host.threads) / double(count);
		std::printf("%2d idle sources: %+d threads (%.1f each), resident %+ld KB (%ld each; of it the "
			    "process's own %ld each), %.3f CPU-s above the host alone per %.0f s\n",
			    count, s.threads - host.threads, (s.threads - host.threads) / double(count),
			    s.rssKb - host.rssKb, (s.rssKb - host.rssKb) / count, (s.anonKb - host.anonKb) / count,
			    s.cpu - host.cpu, seconds);
		if (listThreads) {
			printThreadDiff(alone, threadNames());
			for (const auto &[name, cpu] : s.cpuByThread)
				if (cpu > 0.005)
					std::printf("    CPU %-18s %.3f s\n", name.c_str(), cpu);
		}
	}

	// The host's own media source holding the same file, stopped and not shown: the threads of a media
	// child holding a file (ffmpeg's decoder threads among them) are the host's, not ours.
	obs_data_t *settings = obs_data_create();
	obs_data_set_bool(settings, "is_local_file", true);
	obs_data_set_string(settings, "local_file", (dir / "track1.flac").string().c_str());
	obs_data_set_bool(settings, "looping", true);
	const int beforeBare = threadCount();
	const long rssBeforeBare = residentKb();
	obs_source_t *bare = obs_source_create("ffmpeg_source", "bare", settings, nullptr);
	obs_data_release(settings);
	std::this_thread::sleep_for(std::chrono::seconds(2));
	obs_source_media_stop(bare);
	std::this_thread::sleep_for(std::chrono::seconds(1));
	const int bareThreads = threadCount() - beforeBare;
	std::printf("a bare ffmpeg_source holding the file, stopped: %+d threads, %+ld KB (so ours above a media "
		    "child holding its file: %.1f threads a source)\n",
		    bareThreads, residentKb() - rssBeforeBare, lastPerSource - bareThreads);

	// One more of ours playing on the output without a card (the sound alone), the 30 still waiting;
	// then the bare media source playing the same file the same way.
	obs_data_t *playerSettings = host::playlistSettings({dir.path().string()});
	obs_data_set_string(playerSettings, "card", "browser");
	obs_source_t *player = obs_source_create("vesper_music_view", "player", playerSettings, nullptr);
	obs_data_release(playerSettings);
	obs_set_output_source(0, player);
	for (int i = 0; i < 500 && obs_source_media_get_state(player) != OBS_MEDIA_STATE_PLAYING; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	const Sample playing = measure(seconds);
	obs_set_output_source(0, nullptr);
	obs_source_release(player);
	std::this_thread::sleep_for(std::chrono::seconds(1));

	obs_source_media_restart(bare);
	obs_set_output_source(0, bare);
	const Sample reference = measure(seconds);
	obs_set_output_source(0, nullptr);
	obs_source_release(bare);

	std::printf("playing beside the 30 (process CPU per %.0f s): ours %.3f CPU-s, a bare ffmpeg_source %.3f "
		    "CPU-s; ratio ours / bare %.2f\n",
		    seconds, playing.cpu, reference.cpu, playing.cpu / reference.cpu);

	for (obs_source_t *source : sources)
		obs_source_release(source);
	obs_wait_for_destroy_queue();
	return 0;
}
