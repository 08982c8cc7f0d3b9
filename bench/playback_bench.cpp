// CPU and memory while music plays, in real libobs with the real media source: our source (two media
// decks, the next track held paused, the mixer and the thread that sends its stream) against a bare
// "ffmpeg_source" playing the same files one after another (loaded anew at each end), in the same run
// and host. CPU is the process's user + system time over the playing stretch, median of the rounds;
// memory is the resident size of the process while each plays (the difference is what the held deck,
// the mixer and the source's own parts cost).
//
//   playback-bench [--seconds=20] [--rounds=3]
// VESPER_MODULE=path/to/vesper-music-view.so measures another build of the module.

#include "bench_host.h"
#include "process_stats.h"
#include "host/obs_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

long residentKb()
{
	return benchlib::statusKb("VmRSS:");
}

// Tracks of stereo pink noise, 44.1 kHz FLAC (so both resample to the host's 48 kHz alike).
std::vector<std::string> makeTracks(const fs::path &dir, int count, int seconds)
{
	fs::create_directories(dir);
	std::vector<std::string> files;
	for (int i = 0; i < count; i++) {
		const fs::path file = dir / ("track" + std::to_string(i) + ".flac");
		if (!fs::exists(file)) {
			const std::string cmd = "ffmpeg -v error -y -f lavfi -i anoisesrc=c=pink:r=44100:a=0.3:d=" +
						std::to_string(seconds) + " -ac 2 '" + file.string() + "'";
			if (std::system(cmd.c_str()) != 0)
				return {};
		}
		files.push_back(file.string());
	}
	return files;
}

struct Sample
{
	double cpu = 0;
	long rssKb = 0;
};

// CPU and the largest resident size over `seconds` of playing, `each` run every 20 ms meanwhile.
Sample measure(double seconds, const std::function<void()> &each)
{
	const double before = benchlib::cpuSeconds();
	const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	long rss = 0;
	while (std::chrono::steady_clock::now() < end) {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		each();
		rss = std::max(rss, residentKb());
	}
	return Sample{benchlib::cpuSeconds() - before, rss};
}

obs_data_t *fileSettings(const std::string &file)
{
	obs_data_t *settings = obs_data_create();
	obs_data_set_bool(settings, "is_local_file", true);
	obs_data_set_string(settings, "local_file", file.c_str());
	obs_data_set_bool(settings, "hw_decode", false);
	return settings;
}

// A bare media source: plays the files in turn, each loaded when the last one ends.
Sample playBare(const std::vector<std::string> &files, double seconds)
{
	size_t next = 1;
	obs_data_t *settings = fileSettings(files[0]);
	obs_source_t *source = obs_source_create("ffmpeg_source", "bare", settings, nullptr);
	obs_data_release(settings);
	obs_set_output_source(0, source);
	std::this_thread::sleep_for(std::chrono::seconds(1));
	const Sample sample = measure(seconds, [&] {
		if (obs_source_media_get_state(source) == OBS_MEDIA_STATE_ENDED) {
			obs_data_t *s = fileSettings(files[next++ % files.size()]);
			obs_source_update(source, s);
			obs_data_release(s);
		}
	});
	obs_set_output_source(0, nullptr);
	obs_source_release(source);
	obs_wait_for_destroy_queue();
	return sample;
}

// Our source on the same files, in order, looping.
Sample playOurs(const fs::path &dir, double seconds)
{
	obs_data_t *settings = host::playlistSettings({dir.string()});
	obs_data_set_bool(settings, "shuffle", false);
	obs_data_set_bool(settings, "loop", true);
	obs_data_set_string(settings, "card", "browser"); // no card drawn: only the music is measured
	obs_source_t *source = obs_source_create("vesper_music_view", "music", settings, nullptr);
	obs_data_release(settings);
	obs_set_output_source(0, source);
	for (int i = 0; i < 500 && obs_source_media_get_state(source) != OBS_MEDIA_STATE_PLAYING; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	std::this_thread::sleep_for(std::chrono::seconds(1));
	const Sample sample = measure(seconds, [] {});
	obs_set_output_source(0, nullptr);
	obs_source_release(source);
	obs_wait_for_destroy_queue();
	return sample;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
	double seconds = 20;
	int rounds = 3;
	for (int i = 1; i < argc; i++) {
		const std::string arg = argv[i];
		if (arg.rfind("--seconds=", 0) == 0)
			seconds = std::atof(arg.c_str() + 10);
		else if (arg.rfind("--rounds=", 0) == 0)
			rounds = std::max(1, std::atoi(arg.c_str() + 9));
	}
	const fs::path dir = fs::temp_directory_path() / "vesper-playback-bench";
	// Tracks short enough that every round crosses several track changes.
	const std::vector<std::string> files = makeTracks(dir, 6, 8);
	if (files.empty()) {
		std::fprintf(stderr, "could not make the tracks (ffmpeg)\n");
		return 1;
	}

	host::VirtualDisplay display;
	host::Options options;
	options.modules.push_back({VESPER_FFMPEG_MODULE, VESPER_FFMPEG_DATA});
	options.modules.push_back(benchlib::moduleUnderTest());
	host::ObsHost obs(options);
	if (!obs.ok()) {
		std::fprintf(stderr, "%s\n", obs.error().c_str());
		return 1;
	}

	std::vector<double> bare, ours;
	long bareRss = 0, ourRss = 0;
	for (int r = 0; r < rounds; r++) {
		const Sample b = playBare(files, seconds);
		const Sample o = playOurs(dir, seconds);
		bare.push_back(b.cpu);
		ours.push_back(o.cpu);
		bareRss = std::max(bareRss, b.rssKb);
		ourRss = std::max(ourRss, o.rssKb);
		std::printf(
			"round %d: bare ffmpeg_source %.3f s CPU, ours %.3f s CPU (%.0f s of 8-second FLAC tracks)\n",
			r + 1, b.cpu, o.cpu, seconds);
	}
	std::printf("\nCPU while playing, median of %d rounds: bare %.3f s, ours %.3f s; ratio ours / bare %.3f\n",
		    rounds, median(bare), median(ours), median(ours) / median(bare));
	std::printf("resident size while playing: bare %ld KB, ours %ld KB (+%ld KB: the held deck, the mixer, the "
		    "server)\n",
		    bareRss, ourRss, ourRss - bareRss);
	return 0;
}
