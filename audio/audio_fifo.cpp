/*
 * Reading only moves head_ forward; the samples before it stay in the vectors until push erases
 * them. The planes of the configured channels grow and shrink together, so size() can look at
 * plane 0 alone. Until configure has run there are no channels, and push keeps nothing.
 */
#include "audio_fifo.h"

#include <algorithm>

void AudioFifo::configure(size_t channels, size_t capacity)
{
	channels_ = std::min(channels, kMaxChannels);
	capacity_ = capacity;
	clear();
}

size_t AudioFifo::push(const float *const *planes, size_t frames)
{
	const size_t room = capacity_ > size() ? capacity_ - size() : 0;
	frames = std::min(frames, room);
	if (frames == 0 || channels_ == 0)
		return 0;
	// Frames already read go once they outweigh the rest, so a plane never grows past twice the capacity.
	if (head_ > 0 && head_ >= size()) {
		// This moves size() samples, no more than have been read, so the cost per frame stays
		// small.
		for (size_t c = 0; c < channels_; c++)
			planes_[c].erase(planes_[c].begin(), planes_[c].begin() + static_cast<std::ptrdiff_t>(head_));
		head_ = 0;
	}
	for (size_t c = 0; c < channels_; c++) {
		if (planes[c])
			planes_[c].insert(planes_[c].end(), planes[c], planes[c] + frames);
		else
			planes_[c].resize(planes_[c].size() + frames, 0.0f);
	}
	return frames;
}

void AudioFifo::read(float *const *out, size_t offset, size_t frames)
{
	// With too few frames held, the rest of `out` is left untouched and the caller is not told.
	frames = std::min(frames, size());
	for (size_t c = 0; c < channels_; c++) {
		const float *from = planes_[c].data() + head_;
		std::copy(from, from + frames, out[c] + offset);
	}
	head_ += frames;
}

void AudioFifo::clear()
{
	// Clears planes beyond channels_ too, since configure has already changed the count when it
	// calls this.
	for (size_t c = 0; c < kMaxChannels; c++)
		planes_[c].clear();
	head_ = 0;
}

void AudioFifo::truncate(size_t frames)
{
	frames = std::min(frames, size());
	// The vector still holds the head_ frames already read, so they count towards its new length.
	for (size_t c = 0; c < channels_; c++)
		planes_[c].resize(head_ + frames);
}

void AudioFifo::fadeOutAfter(size_t frames)
{
	frames = std::min(frames, size());
	for (size_t c = 0; c < channels_; c++) {
		planes_[c].resize(head_ + frames);
		float *p = planes_[c].data() + head_;
		// Dividing by frames + 1 keeps the last gain above zero: 3 frames get 0.75, 0.5 and 0.25.
		for (size_t i = 0; i < frames; i++)
			p[i] *= static_cast<float>(frames - i) / static_cast<float>(frames + 1);
	}
}
