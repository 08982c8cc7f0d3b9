#pragma once

#include "library/loudness_gain.h"

#include <atomic>
#include <cstdint>
#include <string>

class MusicServer;
struct StateSnapshot;

// The source's loudness gain, worked out for the media decks (the mixer applies it, ramping over 20 ms
// to each new value that comes while sound flows, audio/track_mixer.h). The video tick works out the
// gain of the track that plays from the loader's analysis (loudness_analyser.h); a deck that loads a
// track gets that track's gain before its first sound. Off is a gain of exactly one.
class LoudnessStage
{
public:
	// A settings update's mode (also tells the analysis).
	void setMode(MusicServer &player, LoudnessMode mode);
	// The video tick's share: bounded, takes no lock the audio thread holds.
	void tick(MusicServer &player, const StateSnapshot &snap);
	// The gain of the track the tick last looked at, once it is worked out (video thread).
	bool settledGain(float &gain) const;
	// The gain of a file a deck is about to load; false when the analysis is busy this moment (the tick
	// follows up once the track plays).
	bool gainForLoad(MusicServer &player, const std::string &path, float &gain);

private:
	std::atomic<LoudnessMode> mode_{LoudnessMode::Off};

	// The tick's own.
	float target_ = 1.0f;
	uint64_t generation_ = 0;
	uint64_t version_ = 0;
	std::string path_;
	bool stale_ = true;      // the gain must be worked out again
	bool preferred_ = false; // the analysis knows which tracks come first
};
