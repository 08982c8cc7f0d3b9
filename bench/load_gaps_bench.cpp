// Gaps in the sound under a loaded CPU, in real libobs with the real media source: our source against a
// plain "ffmpeg_source" playing the same file, one after the other in each phase of the same run: idle,
// two busy loops (a game on a two-core machine), then eight (a heavy build beside the stream). The busy
// loops are processes of their own at the same priority as the host. A gap is a stretch of silence of
// more than 1 ms in OBS's output mix between the first and the last sound (the file's right channel
// never falls silent). Also printed: the stretches our pump keeps in reserve at the end of each phase.
//
//   load-gaps-bench [--seconds=30]
// VESPER_MODULE=path/to/vesper-music-view.so measures another build of the module.

#include "bench_host.h"
#include "host/obs_host.h"
#include "plugin/mix_recorder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Gaps
{
	int count = 0;
	double ms = 0;
};

Gaps gapsIn(const std::vector<float> &right)
{
	size_t i = 0, j = right.size();
	while (i < j && std::fabs(right[i]) < 0.05f)
		i++;
	while (j > i && std::fabs(right[j - 1]) < 0.05f)
		j--;
	Gaps g;
	size_t run = 0;
	for (size_t k = i; k <= j; k++) {
		if (k < j && std::fabs(right[k]) < 0.05f) {
			run++;
			continue;
		}
		if (run > 48) {
			g.count++;
			g.ms += static_cast<double>(run) / 48.0;
		}
		run = 0;
	}
	return g;
}

// Busy loops in processes of their own, ended with the object.
class Load
{
public:
	explicit Load(int loops)
	{
		for (int i = 0; i < loops; i++) {
			const pid_t pid = fork();
			if (pid == 0) {
				volatile unsigned long x = 0;
				for (;;)
					x = x + 1;
			}
			pids_.push_back(pid);
		}
	}
	~Load()
	{
		for (pid_t pid : pids_) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
	}

private:
	std::vector<pid_t> pids_;
};

Gaps playPlain(const std::string &file, double seconds, MixRecorder &mix)
{
	obs_data_t *settings = obs_data_create();
	obs_data_set_bool(settings, "is_local_file", true);
	obs_data_set_string(settings, "local_file", file.c_str());
	obs_data_set_bool(settings, "hw_decode", false);
	obs_source_t *source = obs_source_create("ffmpeg_source", "plain", settings, nullptr);
	obs_data_release(settings);
	mix.clear();
	mix.on = true;
	obs_set_output_source(0, source);
	std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
	mix.on = false;
	obs_set_output_source(0, nullptr);
	obs_source_release(source);
	obs_wait_for_destroy_queue();
	return gapsIn(mix.copyRight());
}

Gaps playOurs(const fs::path &dir, double seconds, MixRecorder &mix)
{
	obs_data_t *settings = host::playlistSettings({dir.string()});
	obs_data_set_bool(settings, "shuffle", false);
	obs_data_set_string(settings, "card", "browser"); // no card drawn: only the music is measured
	obs_source_t *source = obs_source_create("vesper_music_view", "music", settings, nullptr);
	obs_data_release(settings);
	obs_source_set_volume(source, 1.0f);
	mix.clear();
	mix.on = true;
	obs_set_output_source(0, source); // shown: it plays from the start
	std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
	mix.on = false;
	obs_set_output_source(0, nullptr);
	obs_source_release(source);
	obs_wait_for_destroy_queue();
	return gapsIn(mix.copyRight());
}

} // namespace

int main(int argc, char **argv)
{
	double seconds = 30;
	for (int i = 1; i < argc; i++) {
		const std::string arg = argv[i];
		if (arg.rfind("--seconds=", 0) == 0)
			seconds = std::atof(arg.c_str() + 10);
	}
	// One file longer than each run: a rising ramp on the left, a steady level on the right.
	const fs::path dir = fs::temp_directory_path() / "vesper-load-gaps-bench";
	fs::create_directories(dir);
	const std::string file = (dir / "tone.wav").string();
	const auto frames = static_cast<size_t>((seconds + 5) * 48000);
	writeWav(
		file, frames,
		[frames](size_t i) { return -0.4 + 0.8 * static_cast<double>(i) / static_cast<double>(frames); },
		[](size_t) { return 0.5; });

	host::VirtualDisplay display;
	host::Options options;
	options.modules.push_back({VESPER_FFMPEG_MODULE, VESPER_FFMPEG_DATA});
	options.modules.push_back(benchlib::moduleUnderTest());
	host::ObsHost obs(options);
	if (!obs.ok()) {
		std::fprintf(stderr, "%s\n", obs.error().c_str());
		return 1;
	}
	MixRecorder mix;
	audio_output_connect(obs_get_audio(), 0, nullptr, MixRecorder::take, &mix);

	int oursTotal = 0, plainTotal = 0;
	for (const int loops : {0, 2, 8}) {
		Load load(loops);
		const Gaps plain = playPlain(file, seconds, mix);
		const Gaps ours = playOurs(dir, seconds, mix);
		oursTotal += ours.count;
		plainTotal += plain.count;
		std::printf("%d busy loops, %.0f s each: gaps ours %d (%.1f ms), plain ffmpeg_source %d (%.1f ms)\n",
			    loops, seconds, ours.count, ours.ms, plain.count, plain.ms);
		std::fflush(stdout);
	}
	audio_output_disconnect(obs_get_audio(), 0, MixRecorder::take, &mix);
	std::printf("\ngaps in all phases: ours %d, plain %d; ratio ours / plain %s\n", oursTotal, plainTotal,
		    plainTotal ? std::to_string(static_cast<double>(oursTotal) / plainTotal).c_str()
			       : (oursTotal ? "(plain had none)" : "1 (neither had any)"));
	return 0;
}
