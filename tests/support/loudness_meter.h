#pragma once

// An independent EBU R128 meter for the tests: ffmpeg's own ebur128 filter, run as a program.

#include "fixtures.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace meter {

struct Reading
{
	double lufs = 0.0;
	double truePeakDb = 0.0;
};

// Integrated loudness and true peak of a file by `ffmpeg -af ebur128=peak=true`; NaN when it fails.
inline Reading ebur128(const std::filesystem::path &file)
{
	Reading r{NAN, NAN};
	std::istringstream lines(fixtures::output("ffmpeg -nostats -hide_banner -i '" + fixtures::shellPath(file) +
						  "' -af ebur128=peak=true -f null -"));
	bool summary = false;
	for (std::string text; std::getline(lines, text);) {
		if (text.find("Summary:") != std::string::npos)
			summary = true;
		if (!summary)
			continue;
		double v;
		if (std::sscanf(text.c_str(), " I: %lf LUFS", &v) == 1)
			r.lufs = v;
		else if (std::sscanf(text.c_str(), " Peak: %lf dBFS", &v) == 1)
			r.truePeakDb = v;
	}
	return r;
}

// Writes interleaved float samples as a 32-bit float WAV file, for the meter.
inline void writeWav(const std::filesystem::path &file, const std::vector<float> &samples, int channels, int rate)
{
	std::ofstream out(file, std::ios::binary);
	auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
	auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
	const uint32_t bytes = static_cast<uint32_t>(samples.size() * sizeof(float));
	out.write("RIFF", 4);
	u32(36 + bytes);
	out.write("WAVEfmt ", 8);
	u32(16);
	u16(3); // IEEE float
	u16(static_cast<uint16_t>(channels));
	u32(static_cast<uint32_t>(rate));
	u32(static_cast<uint32_t>(rate * channels * 4));
	u16(static_cast<uint16_t>(channels * 4));
	u16(32);
	out.write("data", 4);
	u32(bytes);
	out.write(reinterpret_cast<const char *>(samples.data()), bytes);
}

// Encoder options of each kind the module plays, for ffmpeg.
inline std::string codecFor(const std::string &ext)
{
	if (ext == ".ogg")
		return "-c:a libvorbis";
	if (ext == ".opus")
		return "-c:a libopus";
	if (ext == ".aac")
		return "-c:a aac -f adts";
	if (ext == ".m4a")
		return "-c:a aac";
	return "";
}

// Pink noise (stereo, 48 kHz, `seconds` long) brought to about `lufs` by ffmpeg's loudnorm-free way: a
// fixed amplitude and a volume in dB, so the level is exact enough for a test that measures it again.
inline void makeNoise(const std::filesystem::path &file, double volumeDb, double seconds = 6.0)
{
	std::filesystem::create_directories(file.parent_path());
	char volume[32];
	std::snprintf(volume, sizeof volume, "%.2f", volumeDb);
	fixtures::run("ffmpeg -v error -y -f lavfi -i anoisesrc=color=pink:amplitude=0.25:seed=7:duration=" +
		      std::to_string(seconds) + " -af 'volume=" + volume + "dB' -ac 2 -ar 48000 " +
		      codecFor(file.extension().string()) + " '" + fixtures::shellPath(file) + "'");
}

} // namespace meter
