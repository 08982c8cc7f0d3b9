#pragma once

#include "library/loudness_gain.h"
#include "player/gain_ramp.h"

#include <obs-module.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class MusicServer;

// The source's loudness gain in its audio path. The video tick works out the gain of the track that
// plays (from the loader's analysis, loudness_analyser.h) and leaves it in an atomic; the audio callback
// applies it to a copy of the child's packet, ramping over 20 ms to each new value that comes while sound
// flows (a measurement that arrives mid-track), so nothing clicks; a new file, and sound after a pause,
// start at their own gain. Off passes the child's packets untouched.
class LoudnessStage
{
public:
	LoudnessStage();

	// A settings update's mode (also tells the analysis).
	void setMode(MusicServer &player, LoudnessMode mode);
	// The video tick's share: bounded, takes no lock the audio thread holds.
	void tick(MusicServer &player);
	// The media driver handed this file to the child: its gain goes in before its first sound (the tick
	// follows up if the analysis was busy this moment).
	void trackLoaded(MusicServer &player, const std::string &path);
	// The audio callback's share: the planes to send, the child's own or the gained copy. Never allocates
	// unless a packet is larger than any before.
	void process(const struct audio_data *audio, size_t channels, uint32_t sampleRate, obs_source_audio &out);

private:
	std::atomic<LoudnessMode> mode_{LoudnessMode::Off};
	std::atomic<float> target_{1.0f};
	std::atomic<uint64_t> loads_{0}; // files whose gain trackLoaded set

	// The tick's own.
	uint64_t generation_ = 0;
	uint64_t version_ = 0;
	std::string path_;
	bool stale_ = true;      // the gain must be worked out again
	bool preferred_ = false; // the analysis knows which tracks come first
	// The audio thread's own.
	GainRamp ramp_;
	uint64_t lastEnd_ = 0; // where the last packet ended (ns)
	uint64_t seenLoads_ = 0;
	std::vector<float> buffer_;
};
