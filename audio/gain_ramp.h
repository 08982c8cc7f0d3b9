#pragma once

#include <cstddef>

// A gain applied to planar float audio that never jumps: each new target is reached by a straight ramp
// over a fixed number of frames, starting from wherever the gain stands (so a target that changes again
// mid-ramp turns smoothly too). The very first target applies at once. One per audio stream, used by one
// thread at a time.
class GainRamp
{
public:
	// Multiplies `frames` samples of each of the `channels` planes by the gain, in place.
	void apply(float *const *planes, size_t channels, size_t frames, float target, size_t rampFrames);
	float current() const { return current_; }
	// The next target applies at once again (a new stream).
	void reset() { started_ = false; }

private:
	bool started_ = false;
	float current_ = 1.0f; // the gain of the last frame
	float from_ = 1.0f, to_ = 1.0f;
	size_t done_ = 0, length_ = 0; // frames into the ramp, and its length
};
