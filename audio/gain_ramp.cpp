#include "gain_ramp.h"

void GainRamp::apply(float *const *planes, size_t channels, size_t frames, float target, size_t rampFrames)
{
	if (!started_) {
		started_ = true;
		current_ = from_ = to_ = target;
		done_ = length_ = 0;
	} else if (target != to_) {
		from_ = current_;
		to_ = target;
		done_ = 0;
		length_ = rampFrames;
	}
	size_t i = 0;
	// The ramp's part of this block, frame by frame.
	for (; i < frames && done_ < length_; i++, done_++) {
		const float t = static_cast<float>(done_ + 1) / static_cast<float>(length_);
		current_ = from_ + (to_ - from_) * t;
		for (size_t c = 0; c < channels; c++)
			planes[c][i] *= current_;
	}
	if (done_ >= length_)
		current_ = to_;
	const float gain = current_; // a local copy: the planes cannot alias it, so the loop vectorizes
	if (i == frames || gain == 1.0f)
		return;
	for (size_t c = 0; c < channels; c++) {
		float *p = planes[c];
		for (size_t k = i; k < frames; k++)
			p[k] *= gain;
	}
}
