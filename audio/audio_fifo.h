#pragma once

#include <cstddef>
#include <vector>

// Planar float audio waiting to be mixed: appended at the back, read from the front. Holds at most
// `capacity` frames; what would go beyond is not kept. One user at a time (the mixer's lock).
class AudioFifo
{
public:
	static constexpr size_t kMaxChannels = 8;

	void configure(size_t channels, size_t capacity);
	size_t size() const { return channels_ ? planes_[0].size() - head_ : 0; }
	// Appends what fits; returns the frames kept.
	size_t push(const float *const *planes, size_t frames);
	// Moves `frames` (at most size()) to out[c] + offset.
	void read(float *const *out, size_t offset, size_t frames);
	void clear();
	// A frame's sample, counted from the front (frame < size()).
	float at(size_t channel, size_t frame) const { return planes_[channel][head_ + frame]; }
	// Keeps only the first `frames` and fades them out to silence (a cut that does not click).
	void fadeOutAfter(size_t frames);
	// Keeps only the first `frames`.
	void truncate(size_t frames);

private:
	std::vector<float> planes_[kMaxChannels];
	size_t channels_ = 0;
	size_t capacity_ = 0;
	size_t head_ = 0; // frames already read at the front of each plane
};
