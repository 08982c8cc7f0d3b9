#pragma once

#include "audio_fifo.h"
#include "gain_ramp.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// The source's two media decks mixed into one stream. Each deck's child delivers its sound as it plays
// (push); the audio pump pulls the stream at its own pace. One deck is heard; the other either holds the
// start of the next track, or takes over: straight after the heard deck's last sample (gapless), or
// faded in while the heard one fades out (equal power). Every deck has its own gain (loudness), ramped
// when it changes while sound flows. All calls are short and take one lock.
class TrackMixer
{
public:
	static constexpr size_t kDecks = 2;
	static constexpr int kNone = -1;

	void configure(size_t channels, uint32_t sampleRate);
	size_t channels() const { return channels_; }
	uint32_t sampleRate() const { return rate_; }

	// A deck's child delivered these frames (its audio thread). Kept only while the deck is heard, takes
	// over, or holds a start.
	void push(size_t deck, const float *const *planes, size_t frames);
	// The deck's child has delivered its last sample of this file.
	void ended(size_t deck);

	// The deck alone is heard from now on: what any deck still holds fades out over a few milliseconds
	// first (a new file, a seek, a stop: the old sound is cut without a click).
	void cut(size_t deck);
	// The deck is loading a track to hold: what it held before is forgotten.
	void hold(size_t deck);
	// The deck is no longer used: its sound is forgotten and no more is kept.
	void release(size_t deck);
	// What the deck holds is forgotten and it is silent (its child was muted: silent from now, not once
	// what waits is out) until its child delivers again.
	void drop(size_t deck);
	// The holding deck takes over: after the heard deck's last sample when fadeFrames is 0, else mixed in
	// over that many frames from now while the heard deck fades out. A takeover still under way ends at once.
	// Its child goes on from where it was paused: what it delivers follows what the deck holds. A fade
	// starts after `delayFrames` more of the heard deck alone.
	void follow(size_t deck, size_t fadeFrames, size_t delayFrames = 0);

	void setGain(size_t deck, float gain, bool jump);
	// A pause: what waits to be heard is dropped, so that the pause is heard at once (what the child sends
	// while paused passes, as ever). Cuts made while paused have nothing to fade.
	void setPaused(bool paused);
	// Silence at once (a stop): the deck alone is heard, and nothing it or a deck going out held is.
	void silence(size_t deck);

	// Up to `frames` of the stream into out (channels() planes); returns the frames written. Fewer when a
	// deck's sound has not come yet.
	size_t pull(float *const *out, size_t frames);

	// Frames a deck holds; whether it is heard (alone or in a takeover).
	size_t held(size_t deck) const;
	bool heard(size_t deck) const;
	// The deck heard now, or kNone.
	int lead() const;
	// Frames the heard deck holds, and whether its child has ended (a stream about to start).
	size_t leadHeld(bool &ended) const;
	// More sound is to come from the heard deck (its child plays on: not ended, paused, silenced or
	// muted), or it still holds some: a stream that finds too little waits for it rather than ending.
	bool awaited() const;

private:
	enum class Role
	{
		Off,
		Holding,
		Heard,
		Draining // heard until its rest is out, takes no more
	};
	size_t take(size_t deck, float *const *out, size_t offset, size_t frames);
	bool meets(size_t left) const;
	size_t blend(float *const *out, size_t offset, size_t frames);
	void scratchPlanes(float **planes, size_t frames);
	void finishTakeover();

	mutable std::mutex mutex_;
	size_t channels_ = 0;
	uint32_t rate_ = 48000;
	AudioFifo fifo_[kDecks];
	Role role_[kDecks] = {Role::Off, Role::Off};
	bool ended_[kDecks] = {};
	bool silenced_[kDecks] = {}; // silenced, and no sound since: its end is no end of a stream
	GainRamp ramp_[kDecks];
	float gain_[kDecks] = {1.0f, 1.0f};
	bool jump_[kDecks] = {};
	int lead_ = kNone;
	int next_ = kNone;
	size_t fadeTotal_ = 0; // 0: gapless
	size_t fadeDone_ = 0;
	size_t delay_ = 0; // frames of the lead alone before the fade starts
	bool paused_ = false;
	std::vector<float> scratch_;
};
