#pragma once

#include "audio_fifo.h"
#include "gain_ramp.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// The source's two media decks mixed into one stream. Each deck's child delivers its sound as it plays
// (push); the audio pump pulls the stream at the host's pace, saying when the frames it pulls are heard.
// One deck leads; the other either holds the start of the next track, or follows the lead: straight
// after its last sample (gapless), or faded in while the lead fades out (equal power). A lead cut short
// (a new file, a seek, another track at once) fades out over a few milliseconds under what follows.
// Every deck has its own gain (loudness), ramped when it changes while sound flows. All calls are short
// and take one lock; nothing here knows the host.
//
// The mixer also keeps what the owner needs to tell where the sound is: the file position of each
// deck's newest frame (as its child reports it), the frames that wait, and when the frames pulled last
// are heard. So the position heard is the newest position less what has not been heard yet, however
// much the decks hold.
class TrackMixer
{
public:
	static constexpr size_t kDecks = 2;
	static constexpr int kNone = -1;

	void configure(size_t channels, uint32_t sampleRate);
	size_t channels() const { return channels_; }
	uint32_t sampleRate() const { return rate_; }

	// A deck's child delivered these frames (its audio thread); `endMs` is the file position just after
	// them, or -1 when the child does not say. Kept only while the deck leads, follows or holds a start.
	void push(size_t deck, const float *const *planes, size_t frames, int64_t endMs = -1);
	// While paused: sound a child delivers although it was paused (one that does not obey) is heard as
	// it comes; what waited at the pause waits on.
	void pushWhilePaused(const float *const *planes, size_t frames);
	// The deck's child has delivered its last sample of this file.
	void ended(size_t deck);
	// The deck's file is this long (ms): a push that reaches its end is its end (known at once).
	void setDuration(size_t deck, int64_t ms);

	// The deck leads alone from now on with new sound from `fromMs` of a file (a load: 0, or a seek):
	// what any deck held for hearing fades out over a few milliseconds under it (or, not `cut`, is heard
	// to its end first: the end of a track), and a deck that was to follow holds again. Until the child's
	// sound comes from near there, what it delivers is still the old file or position and is not kept.
	void start(size_t deck, int64_t fromMs, bool cut = true);
	// The deck's child starts its file again from the start: what it delivered of it since the deck started
	// is forgotten (what is left of a track before it is still heard first).
	void restart(size_t deck);
	// The deck is loading a track to hold: what it held before is forgotten.
	void hold(size_t deck);
	// The deck is no longer used: its sound is forgotten and no more is kept.
	void release(size_t deck);
	// What the deck holds is forgotten and it is silent (its child was muted: silent from now, not once
	// what waits is out) until its child delivers again.
	void drop(size_t deck);
	// The holding deck follows the lead: after the lead's last sample when fadeFrames is 0, else mixed in
	// over that many frames while the lead fades out, starting after `delayFrames` more of the lead alone
	// (or at the lead's end, if that comes first). Returns a ticket: moment().joined reaches it once the
	// follower is heard. A follower already under way is heard at once in full.
	uint64_t follow(size_t deck, size_t fadeFrames, size_t delayFrames = 0);
	// A follower not heard yet holds again (what it holds is kept).
	void unfollow();

	void setGain(size_t deck, float gain, bool jump);
	// Paused, nothing is pulled: the pause is heard at once, and what waits is heard after it.
	void setPaused(bool paused);
	// Silence at once (a stop): the deck alone leads, and nothing it or another deck held is heard.
	void silence(size_t deck);

	// Up to `frames` of the stream into out (channels() planes), heard from `atNs` on (the host's clock);
	// returns the frames written. Fewer when the lead's sound has not come yet.
	size_t pull(float *const *out, size_t frames, uint64_t atNs);

	// What was pulled is heard `ns` later than it was said to be (the host played it later).
	void heardLater(uint64_t ns);
	// Frames the stream can give now, and whether no more will come after them (a stream may start).
	size_t available(bool &complete) const;
	// More sound is to come (the lead's child plays on, or something still waits): a stream that finds
	// too little waits for it rather than ending.
	bool awaited() const;

	struct DeckView
	{
		size_t held = 0;       // frames waiting
		bool ended = false;    // its child has delivered the last sample of its file
		bool sounded = false;  // its child has delivered sound since it was started or held
		bool heard = false;    // it leads, follows or fades out under what follows
		int64_t heardMs = -1;  // the file position heard at the moment asked for (or last), or -1
		int64_t pushedMs = -1; // the file position of its newest frame, or -1
		uint64_t pulledNs = 0; // when the last frame pulled from it is heard
	};
	struct Moment
	{
		DeckView deck[kDecks];
		int lead = kNone, next = kNone;
		uint64_t joined = 0; // the newest follow ticket whose follower has been heard
		uint64_t joinNs = 0; // when that follower's first frame is heard
		uint64_t doneNs = 0; // the lead ended, nothing follows, and its last frame is heard then (0: not)
		bool untilKnown = false;
		size_t untilNext = 0; // frames of the lead before the follower is heard (untilKnown)
		uint64_t lastPullNs = 0;
	};
	// Everything the owner decides from, in one look, with positions heard at `nowNs`.
	Moment moment(uint64_t nowNs) const;

	// Frames a deck holds; whether it is heard (leads, follows, or fades out); the deck that leads, or kNone.
	size_t held(size_t deck) const;
	bool heard(size_t deck) const;
	int lead() const;

private:
	enum class Role
	{
		Off,
		Holding,
		Heard,
		Tail // cut short: its faded rest plays under what follows, then it is done
	};
	size_t take(size_t deck, float *const *out, size_t offset, size_t frames, uint64_t atNs);
	bool meets(size_t left) const;
	size_t blend(float *const *out, size_t offset, size_t frames, uint64_t atNs);
	void scratchPlanes(float **planes, size_t frames, size_t from = 0);
	void becomeHeard(uint64_t atNs); // the follower's first frame goes out at atNs
	void finishTakeover();
	void toTail(size_t deck, bool fade = true); // the deck's rest (faded out) plays under what follows
	void backToHolding();                       // a follower not heard yet holds again
	int64_t heardMs(size_t deck, uint64_t nowNs) const;

public:
	uint64_t framesNs(size_t frames) const;

private:
	mutable std::mutex mutex_;
	size_t channels_ = 0;
	uint32_t rate_ = 48000;
	AudioFifo fifo_[kDecks];
	AudioFifo passing_; // sound that came while paused
	Role role_[kDecks] = {Role::Off, Role::Off};
	bool ended_[kDecks] = {};
	bool sounded_[kDecks] = {};
	bool silenced_[kDecks] = {}; // silenced, and no sound since: its end is no end of a stream
	GainRamp ramp_[kDecks];
	float gain_[kDecks] = {1.0f, 1.0f};
	bool jump_[kDecks] = {};
	// Where each deck's sound stands: the position of its newest frame, the frames at the front that
	// belong to sound before a start (faded out), and when the last frame pulled from it is heard.
	int64_t pushedMs_[kDecks] = {-1, -1};
	int64_t durationMs_[kDecks] = {-1, -1};
	size_t stale_[kDecks] = {};
	uint64_t pulledUntilNs_[kDecks] = {};
	// After a start: sound is kept once it comes from near fenceMs_ (or after a while regardless).
	int64_t fenceMs_[kDecks] = {-1, -1};
	size_t fenceDropped_[kDecks] = {};
	int lead_ = kNone;
	int next_ = kNone;
	int tail_ = kNone;
	size_t tailAt_ = 0;    // where in the pull under way the tail starts
	size_t fadeTotal_ = 0; // 0: gapless
	size_t fadeDone_ = 0;
	size_t delay_ = 0; // frames of the lead alone before the fade starts
	bool followerHeard_ = false;
	uint64_t ticket_ = 0; // the newest follow
	uint64_t joined_ = 0; // the newest follow heard
	uint64_t joinNs_ = 0;
	uint64_t doneNs_ = 0;
	uint64_t lastPullNs_ = 0;
	bool paused_ = false;
	std::vector<float> scratch_;
};
