#pragma once

#include "media_deck.h"

#include "audio/track_mixer.h"
#include "player/state_snapshot.h"

#include <obs-module.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class AudioPump;

// How a track the player moved to reaches the decks.
enum class Takeover
{
	Fade,     // a command: what was heard fades out over a few tens of milliseconds
	AfterEnd, // the heard track is over: the next follows it
};

// What the video tick learnt of the heard track.
struct DeckReport
{
	bool progress = false; // position (heard at the tick) and duration (seconds) are known
	double position = 0.0, duration = -1.0;
	// The heard track is over (heard to its last sample, or it cannot be played): the player moves on.
	bool over = false;
	uint64_t overAtNs = 0; // when the track that follows is first heard (the host's clock; 0: now)
	bool failed = false;   // it is over because its file cannot be played
	std::string failedPath;
};

// Playback through the source's two private media children ("decks"): one plays the player's track,
// the other holds the next track of the play order, and the two hand over without a gap (or with a
// crossfade). Owns the decks, their mixer (audio/track_mixer.h) and the pump that sends the mix as the
// source's audio (audio_pump.h), and is the one place that knows which deck is heard.
//
// The player says where playback should be (a snapshot); apply() brings the decks there and tick()
// follows them every video frame, reporting where the sound is and when the heard track is over. A track
// is over once its last sample is heard (not when its child has delivered it), so the player moves on
// as the listener hears the change, and the position reported is the one heard.
//
// Everything but the queries marked otherwise runs under the owner's media lock.
class DeckPlayback
{
public:
	// Makes a private child of a host type, or null when the host has none.
	using ChildFactory = obs_source_t *(*)(const char *id, const char *name, obs_data_t *settings);
	// Makes both children (named `childName`), hooks their sound and starts the pump. Without the host's
	// media type ready() is false and the rest does nothing.
	DeckPlayback(obs_source_t *owner, const char *childName, ChildFactory makeChild);
	~DeckPlayback(); // the pump stopped first, then the children unhooked and released, then the pump
	DeckPlayback(const DeckPlayback &) = delete;
	DeckPlayback &operator=(const DeckPlayback &) = delete;

	bool ready() const { return ready_; }
	// The heard deck's child, for the host's media queries (any thread, no lock).
	obs_source_t *heardChild() const { return heardChild_.load(); }
	// The children, the deck holding the next track first, then the heard one (any thread the host
	// enumerates from).
	void enumChildren(obs_source_t *parent, obs_source_enum_proc_t callback, void *param) const;

	// Settings (any thread).
	void setCrossfade(int ms) { crossfadeMs_ = ms; }
	// The gain a deck loading this file starts at (loudness); false when not known this moment.
	void setGainLookup(std::function<bool(const std::string &path, float &gain)> lookup)
	{
		gainLookup_ = std::move(lookup);
	}

	// Brings the decks in line with the player: the current track loaded when the player moved to it (or
	// `reload`), taken over from the deck that holds it where it can be, and the heard child playing,
	// paused or stopped as the player is.
	void apply(const StateSnapshot &snap, bool reload, Takeover how = Takeover::Fade);
	// The heard deck goes to this position (ms); what was heard fades out.
	void seek(int64_t ms);
	// The video tick's share; `frameNs` is the length of a video frame.
	DeckReport tick(const StateSnapshot &snap, const std::string &nextPath, uint64_t frameNs);
	// Where the heard sound stands at `atNs` (seconds), and the track's length; false when not known.
	bool where(const StateSnapshot &snap, uint64_t atNs, double &position, double &duration);
	// The gain the loudness stage settled on for the heard deck's track (ramped).
	void setHeardGain(float gain);
	// The deck holding this track found it unplayable.
	bool knownUnplayable(const std::string &path) const;

	bool loaded() const { return loaded_; }
	uint64_t loadedGeneration() const { return loadedGeneration_; }
	bool loadPending() const { return loadPending_; }
	// The heard child's own state has not settled since it was asked for one.
	bool settling() const { return expected_ != OBS_MEDIA_STATE_NONE; }

	// A deck's child delivered sound (its audio thread, through its tap).
	void onAudio(MediaDeck &deck, const struct obs_audio_data *audio, bool muted);

#ifdef VESPER_TEST_SEAMS
	// Runs right after a file is handed to a child (the test build of the module only).
	static void setAfterChildUpdateForTests(std::function<void()> hook);
#endif

private:
	MediaDeck &heardDeck()
	{
		return decks_[heard_.load()];
	}
	MediaDeck &spareDeck()
	{
		return decks_[(heard_.load() + 1) % TrackMixer::kDecks];
	}
	void notePlayer(const StateSnapshot &snap);
	void ask(obs_media_state expected);
	void loadFile(const StateSnapshot &snap, Takeover how);
	bool takeOver(const StateSnapshot &snap, Takeover how);
	void matchState(const StateSnapshot &snap);
	void stopDeck(MediaDeck &deck);
	void prepare(MediaDeck &deck, const std::string &path, uint64_t now);
	void withdrawFollower();
	void tendSpare(const StateSnapshot &snap, const std::string &nextPath, const TrackMixer::Moment &m,
		       uint64_t now, uint64_t frameNs);
	float gainFor(const std::string &path, bool &known) const;

	obs_source_t *owner_;
	bool ready_ = false;
	TrackMixer mixer_;
	MediaDeck decks_[TrackMixer::kDecks];
	std::unique_ptr<AudioPump> pump_;
	std::atomic<obs_source_t *> heardChild_{nullptr};
	std::atomic<int> crossfadeMs_{0};
	// The player's flags as last applied, for the children's audio threads.
	std::atomic<bool> playerStopped_{true};
	std::atomic<bool> playerPaused_{false};
	std::atomic<size_t> heard_{0}; // written under the owner's lock
	std::function<bool(const std::string &, float &)> gainLookup_;

	// The owner's lock guards what follows.
	bool loaded_ = false;           // the heard deck holds the player's track
	uint64_t loadedGeneration_ = 0; // the player's start generation of that track
	std::string loadedPath_;
	bool appliedPlaying_ = false, appliedStopped_ = true;
	bool loadPending_ = false; // a load the child applies at its next tick
	int loadTicks_ = 0;
	// The state last asked of the heard child that it has not shown yet, and until when it may take.
	enum obs_media_state expected_ = OBS_MEDIA_STATE_NONE;
	uint64_t expectedUntilNs_ = 0;
	// The heard child was asked to play and has given no sound since (when), 0 when not waiting.
	uint64_t awaitingSoundNs_ = 0;
};
