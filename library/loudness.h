#pragma once

#include <atomic>
#include <string>

// How loud a file is by EBU R128: its integrated loudness and true peak over the whole file.
struct LoudnessMeasure
{
	double lufs = 0.0;    // integrated loudness; -inf for silence
	double peakDb = 0.0;  // true peak, dBTP (4x oversampled); -inf for silence
	double seconds = 0.0; // decoded length
};

// Decodes the whole file (ffmpeg_audio.h) and measures it with libebur128. Stops early, returning false
// with an empty error, once cancel is set. False with a reason when the file cannot be decoded.
bool measureLoudness(const std::string &path, const std::atomic<bool> &cancel, LoudnessMeasure &out,
		     std::string &error);
