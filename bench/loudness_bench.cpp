// Loudness: the analysis's throughput against ffmpeg's own EBU R128 meter on the same files, and what
// the gain costs the audio path per packet.
//
// Throughput: each of the seven kinds of file (3 minutes of stereo pink noise at 48 kHz), measured by
// measureLoudness (the host's FFmpeg found at run time, libebur128 with true peak) and by
// `ffmpeg -af ebur128=peak=true` (and without true peak, ffmpeg's default), median of 5 runs each. The
// ratio is ffmpeg's time over ours: above 1, the analysis is faster. ffmpeg's time includes starting the
// program (reported apart).
//
// Gain: a packet of 1024 stereo frames copied and gained (the loudness stage) against the copy alone
// (what a stage that only copies would cost), nanoseconds per packet.
//
//   loudness-bench [--seconds=180]

#include "library/loudness.h"
#include "audio/gain_ramp.h"
#include "support/fixtures.h"
#include "support/loudness_meter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

template <typename F>
double medianSeconds(int runs, F &&f)
{
	std::vector<double> t;
	for (int i = 0; i < runs; i++) {
		const auto start = Clock::now();
		f();
		t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
	}
	std::sort(t.begin(), t.end());
	return t[t.size() / 2];
}

fs::path benchFolder()
{
	const char *home = std::getenv("HOME");
	return fs::path(home && *home ? home : "/tmp") / ".cache" / "vesper-music-view" / "loudness-bench";
}

} // namespace

int main(int argc, char **argv)
{
	int seconds = 180;
	for (int i = 1; i < argc; i++)
		if (std::strncmp(argv[i], "--seconds=", 10) == 0)
			seconds = std::max(5, std::atoi(argv[i] + 10));

	const fs::path folder = benchFolder() / std::to_string(seconds);
	std::printf("Analysis throughput, %d s of stereo pink noise per file (median of 5):\n", seconds);
	std::printf("%-6s %10s %12s %14s %10s %14s\n", "kind", "ours s", "ffmpeg s", "ffmpeg+peak s", "ratio",
		    "ratio (peak)");
	const double startup = medianSeconds(3, [] { fixtures::run("ffmpeg -v error -version > /dev/null"); });
	double worst = 1e9;
	for (const std::string ext : {".mp3", ".flac", ".ogg", ".opus", ".m4a", ".wav", ".aac"}) {
		const fs::path file = folder / ("noise" + ext);
		if (!fs::exists(file))
			meter::makeNoise(file, -6, seconds);
		std::atomic<bool> cancel{false};
		LoudnessMeasure m;
		std::string error;
		const double ours = medianSeconds(5, [&] {
			if (!measureLoudness(file.string(), cancel, m, error))
				std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
		});
		const std::string base = "ffmpeg -nostats -v error -i '" + file.string() + "' -af ebur128";
		const double plain = medianSeconds(5, [&] { fixtures::run(base + " -f null - 2>/dev/null"); });
		const double peak = medianSeconds(5, [&] { fixtures::run(base + "=peak=true -f null - 2>/dev/null"); });
		worst = std::min(worst, peak / ours);
		std::printf("%-6s %10.3f %12.3f %14.3f %9.2fx %13.2fx\n", ext.c_str(), ours, plain, peak, plain / ours,
			    peak / ours);
	}
	std::printf("ffmpeg's own start: %.3f s a run. Lowest ratio against ffmpeg with true peak: %.2fx\n\n", startup,
		    worst);

	// The audio path: copy + gain against copy alone.
	constexpr size_t kFrames = 1024, kPackets = 200000;
	std::vector<float> inL(kFrames, 0.25f), inR(kFrames, -0.25f), outL(kFrames), outR(kFrames);
	float *planes[2] = {outL.data(), outR.data()};
	GainRamp ramp;
	volatile float sink = 0;
	const double copy = medianSeconds(5, [&] {
		for (size_t p = 0; p < kPackets; p++) {
			std::memcpy(outL.data(), inL.data(), kFrames * sizeof(float));
			std::memcpy(outR.data(), inR.data(), kFrames * sizeof(float));
			sink = sink + outL[p % kFrames];
		}
	});
	const double gained = medianSeconds(5, [&] {
		for (size_t p = 0; p < kPackets; p++) {
			std::memcpy(outL.data(), inL.data(), kFrames * sizeof(float));
			std::memcpy(outR.data(), inR.data(), kFrames * sizeof(float));
			// A new target every 100 packets: ramps included.
			ramp.apply(planes, 2, kFrames, (p / 100) % 2 ? 0.5f : 0.7f, 960);
			sink = sink + outL[p % kFrames];
		}
	});
	std::printf(
		"Gain per packet of %zu stereo frames: %.0f ns (copy alone %.0f ns, %.2fx); a packet lasts %.0f us\n",
		kFrames, gained / kPackets * 1e9, copy / kPackets * 1e9, gained / copy, kFrames / 48.0e3 * 1e6);
	return 0;
}
