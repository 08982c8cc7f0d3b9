/*
 * Streams one file block by block through a libebur128 meter, so memory use does not grow with its
 * length. The results go into out only at the very end, so a failed or cancelled run leaves it
 * untouched.
 */
#include "loudness.h"

#include "ffmpeg_audio.h"

#include <ebur128.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

struct StateDeleter
{
	void operator()(ebur128_state *state) const { ebur128_destroy(&state); }
};

} // namespace

bool measureLoudness(const std::string &path, const std::atomic<bool> &cancel, LoudnessMeasure &out, std::string &error)
{
	error.clear();
	AudioDecoder decoder;
	if (!decoder.open(path, error))
		return false;
	const int channels = decoder.channels();
	std::unique_ptr<ebur128_state, StateDeleter> state(
		ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(decoder.sampleRate()),
			     EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK));
	if (!state) {
		error = "the meter cannot take this stream";
		return false;
	}
	// Beyond stereo, the usual order after left and right: centre, LFE (not counted), surrounds.
	if (channels > 2) {
		// Indexed by channel position: in a 5-channel stream, index 3 is left out and index 4
		// counts as left surround.
		const int map[] = {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
				   EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
		for (int c = 0; c < channels && c < 6; c++)
			ebur128_set_channel(state.get(), static_cast<unsigned>(c), map[c]);
	}
	std::vector<float> block;
	uint64_t frames = 0;
	while (decoder.read(block, error)) {
		// The error is still empty here, which is how learnOne tells a cancelled file from a
		// failed one.
		if (cancel.load(std::memory_order_relaxed))
			return false;
		// Samples are interleaved: 2048 floats in stereo are 1024 frames.
		const size_t n = block.size() / static_cast<size_t>(channels);
		if (ebur128_add_frames_float(state.get(), block.data(), n) != EBUR128_SUCCESS) {
			error = "the meter failed";
			return false;
		}
		frames += n;
	}
	// The loop ends the same way at the end of the file and on a decoding error; only the text
	// tells them apart.
	if (!error.empty())
		return false;
	if (cancel.load())
		return false;
	double lufs = -std::numeric_limits<double>::infinity();
	ebur128_loudness_global(state.get(), &lufs);
	double peak = 0.0;
	for (int c = 0; c < channels; c++) {
		double p = 0.0;
		if (ebur128_true_peak(state.get(), static_cast<unsigned>(c), &p) == EBUR128_SUCCESS)
			peak = std::max(peak, p);
	}
	out.lufs = lufs;
	// A peak of 0.5 gives about -6.02 dB.
	out.peakDb = peak > 0.0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
	out.seconds = static_cast<double>(frames) / decoder.sampleRate();
	return true;
}
