#include "overlay_source.h"
#include "loudness_stage.h"

#include "player/music_server.h"
#include "player/time_units.h"

// Keeps the heard media deck in step with the player: loads the current track when the player's
// generation moves (or lets the deck holding it take over, media_decks.cpp), matches play, pause and
// stop, applies pending seeks, reports the clock and moves on when a track has played to its end.

namespace {

bool isPlaying(const StateSnapshot &snap)
{
	return snap.playing && !snap.stopped;
}

// A source type that draws video gets its settings applied at its next video tick, not during
// obs_source_update (the host's ffmpeg_source does, and starts playing the new file by itself then).
bool appliesUpdatesLater(obs_source_t *child)
{
	return (obs_source_get_output_flags(child) & OBS_SOURCE_VIDEO) != 0;
}

// Newer hosts run a media action on a source at its next tick, not during the call: until the child
// shows the state asked of it (or this many ticks have passed), its state is still the old one.
constexpr int kActionGrace = 10;

void asked(OverlaySource *s, enum obs_media_state expected)
{
	s->expectedState = expected;
	s->expectedTicks = kActionGrace;
}

// Tests only: runs right after a file is handed to the child (see test_seams.cpp).
std::function<void()> afterChildUpdate;

// Hands the current track's file to the child. A child that applies it later is silenced at once and
// matched to the player once the file is in (settleLoad): it starts a new file by itself, and a file it
// holds already (a restart) not at all, depending on the host.
void loadFile(OverlaySource *s, const StateSnapshot &snap, Takeover how)
{
	obs_source_t *child = s->mediaChild;
	// After the end of a track all of it is in the mixer: heard to its last sample (the end of the
	// playlist, or a next track nobody held). Anything else cuts what is waiting.
	if (how != Takeover::AfterEnd)
		cutHeard(s);
	s->mixer.setPaused(!isPlaying(snap) && !snap.stopped);
	float gain = 1.0f;
	if (s->loudness && s->musicServer && s->loudness->gainForLoad(*s->musicServer, snap.track.path, gain))
		s->mixer.setGain(s->heard, gain, true);
	OBSDataAutoRelease settings = deckSettings(snap.track.path.c_str());
	obs_source_update(child, settings);
	if (afterChildUpdate)
		afterChildUpdate();
	s->mediaLoaded = true;
	s->loadedGeneration = snap.generation;
	s->appliedPlaying = snap.playing;
	s->appliedStopped = snap.stopped;
	if (appliesUpdatesLater(child)) {
		obs_source_media_stop(child);
		s->loadPending = true;
		s->loadTicks = 0;
	} else if (isPlaying(snap)) {
		obs_source_media_restart(child);
		asked(s, OBS_MEDIA_STATE_PLAYING);
	} else {
		obs_source_media_stop(child);
		asked(s, OBS_MEDIA_STATE_STOPPED);
	}
}

// Brings the child's play state in line with the player, for a child that holds the current track.
void matchState(OverlaySource *s, const StateSnapshot &snap)
{
	obs_source_t *child = s->mediaChild;
	// A stop the player has just made cuts what the mixer holds; a player that was stopped already (the
	// end of the playlist) lets the last track's end be heard.
	const bool stopping = !s->appliedStopped;
	s->appliedPlaying = snap.playing;
	s->appliedStopped = snap.stopped;
	const enum obs_media_state state = obs_source_media_get_state(child);
	// The mixer follows at once: a pause is heard now, not once what waits in it has played.
	s->mixer.setPaused(!isPlaying(snap) && !snap.stopped);
	if (isPlaying(snap)) {
		if (state == OBS_MEDIA_STATE_STOPPED || state == OBS_MEDIA_STATE_ENDED ||
		    state == OBS_MEDIA_STATE_NONE) {
			obs_source_media_restart(child);
			asked(s, OBS_MEDIA_STATE_PLAYING);
		} else if (state == OBS_MEDIA_STATE_PAUSED) {
			obs_source_media_play_pause(child, false);
			asked(s, OBS_MEDIA_STATE_PLAYING);
		}
	} else if (!snap.stopped) {
		if (state == OBS_MEDIA_STATE_PLAYING) {
			obs_source_media_play_pause(child, true);
			asked(s, OBS_MEDIA_STATE_PAUSED);
		}
	} else if (state != OBS_MEDIA_STATE_STOPPED && state != OBS_MEDIA_STATE_NONE) {
		obs_source_media_stop(child);
		asked(s, OBS_MEDIA_STATE_STOPPED);
		if (stopping)
			silenceHeard(s); // what the mixer still holds is not heard either
	}
}

} // namespace

// mediaMutex held. The track and the generation it belongs to come from one snapshot: a command between
// two reads would otherwise record the new generation against the old file, and the child would keep
// playing a track the player has left.
void syncLocked(OverlaySource *s, bool force, Takeover how, int64_t fadeMs)
{
	MusicServer *player = s->musicServer.get();
	obs_source_t *child = s->mediaChild;
	if (!player || !child)
		return;

	const StateSnapshot snap = player->snapshot();
	if (!snap.hasTrack || snap.track.path.empty()) {
		obs_source_media_stop(child);
		silenceHeard(s);
		s->mediaLoaded = false;
		s->loadPending = false;
		return;
	}

	if (force || snap.generation != s->loadedGeneration || !s->mediaLoaded) {
		if (!takeOverLocked(s, snap, how, fadeMs))
			loadFile(s, snap, how);
		return;
	}

	if (!s->loadPending) // a pending load is matched when it has been applied
		matchState(s, snap);
}

namespace {

// mediaMutex held. A deferred load is in once the child has ticked since it was asked for: by our
// second tick after it, whatever order the host ticks the two sources in.
bool settleLoad(OverlaySource *s)
{
	if (!s->loadPending)
		return true;
	if (++s->loadTicks < 2)
		return false;
	s->loadPending = false;
	matchState(s, s->musicServer->snapshot());
	return true;
}

void clearAppliedSeek(OverlaySource *s, double seekTo)
{
	// Any number may arrive from the overlay: the conversion saturates, and a seek past the end of the
	// file is a seek to its end.
	int64_t ms = secondsToMilliseconds(seekTo);
	const int64_t duration = obs_source_media_get_duration(s->mediaChild);
	if (duration > 0 && ms > duration)
		ms = duration;
	obs_source_media_set_time(s->mediaChild, ms);
	cutHeard(s);
	s->musicServer->clearSeek();
	s->musicServer->setProgress(0.0, -1.0);
}

} // namespace

void emitSignals(OverlaySource *s, const MediaSignals &signals)
{
	// Signals run their handlers at once, and a handler may call back into the media controls: never
	// send one while mediaMutex is held.
	for (size_t i = 0; i < signals.count; i++) {
		if (signals.items[i] == MediaSignal::Started)
			obs_source_media_started(s->source);
		else
			obs_source_media_ended(s->source);
	}
}

namespace {

OverlaySource *withPlayer(void *data)
{
	auto *s = static_cast<OverlaySource *>(data);
	return s && s->musicServer ? s : nullptr;
}

// Runs a host control (activation or a media control) under the instance's media lock, then sends
// the signal it asks for once the lock is released.
template <class Control>
void runControl(void *data, Control control)
{
	OverlaySource *s = withPlayer(data);
	if (!s)
		return;
	MediaSignals signals;
	{
		std::lock_guard<std::mutex> lock(s->mediaMutex);
		signals.add(control(s));
	}
	emitSignals(s, signals);
}

// mediaMutex held: the tick's work on the child.
void followChild(OverlaySource *s, MediaSignals &signals)
{
	MusicServer *player = s->musicServer.get();
	obs_source_t *child = s->mediaChild;
	// Until a deferred load is in, the child's clock and state still belong to the old file.
	const bool loaded = s->mediaLoaded && settleLoad(s);
	StateSnapshot snap = player->snapshot();
	enum obs_media_state state = OBS_MEDIA_STATE_NONE;
	if (loaded) {
		state = obs_source_media_get_state(child);
		if (state == s->expectedState || s->expectedTicks == 0 || --s->expectedTicks == 0)
			s->expectedState = OBS_MEDIA_STATE_NONE;
	}
	// The child has done what it was last asked (or is taking too long to): its state is its own again.
	// Until then an ENDED is the old file's, and a seek could be undone by the start that follows it.
	const bool started = loaded && s->expectedState == OBS_MEDIA_STATE_NONE;

	// Put back where a saved session left it, without playing: the player holds that position until it
	// plays that track, and the child is taken there once it does.
	if (s->resumeSeek >= 0) {
		if (snap.generation != s->resumeGeneration || snap.stopped) {
			s->resumeSeek = -1;
		} else if (isPlaying(snap)) {
			player->seek(s->resumeSeek);
			s->resumeSeek = -1;
			snap = player->snapshot();
		}
	}
	const bool holdClock = s->resumeSeek >= 0;

	if (snap.seekTo >= 0 && started) {
		clearAppliedSeek(s, snap.seekTo);
		snap = player->snapshot();
	}

	bool ended = false;
	if (loaded) {
		const int64_t t = obs_source_media_get_time(child);
		const int64_t d = obs_source_media_get_duration(child);
		if (t >= 0 && d >= 0 && !holdClock)
			player->setProgress(t / 1000.0, d / 1000.0);
		ended = state == OBS_MEDIA_STATE_ENDED && isPlaying(snap) && started;
	}
	if (ended) {
		player->reportProgress(-1.0, -1.0, true);
		syncLocked(s, true, Takeover::AfterEnd);
		signals.add(player->snapshot().playing ? MediaSignal::Started : MediaSignal::Ended);
	} else if (s->loadedGeneration != snap.generation) {
		syncLocked(s, true);
	} else if (loaded && (snap.playing != s->appliedPlaying || snap.stopped != s->appliedStopped)) {
		// Play, pause and stop from the overlay change only the player; follow them here, or a paused
		// overlay would go on sounding.
		matchState(s, snap);
	} else if (started && state == OBS_MEDIA_STATE_PLAYING && !isPlaying(snap)) {
		// A start that the host ran after the pause or stop that followed it: not a sound more.
		matchState(s, snap);
	}
}

} // namespace

void setAfterChildUpdateForTests(std::function<void()> hook)
{
	afterChildUpdate = std::move(hook);
}

void followTrackMove(OverlaySource *s)
{
	std::lock_guard<std::mutex> lock(s->mediaMutex);
	if (!s->musicServer || !s->mediaChild || s->pendingPlaylist)
		return;
	if (s->loadedGeneration != s->musicServer->snapshot().generation)
		syncLocked(s, true);
}

void ensureMediaChild(OverlaySource *s)
{
	if (!s->mediaChild)
		createDecks(s);
}

void syncMediaChild(OverlaySource *s, bool force)
{
	std::lock_guard<std::mutex> lock(s->mediaMutex);
	syncLocked(s, force);
}

void driveMediaChild(OverlaySource *s)
{
	if (!s->musicServer)
		return;
	// The tick never waits: while a media control brings the child in line, this frame leaves it alone.
	std::unique_lock<std::mutex> lock(s->mediaMutex, std::try_to_lock);
	if (!lock.owns_lock())
		return;
	MediaSignals signals;
	if (s->pendingPlaylist)
		finishPlaylistLocked(s, std::chrono::milliseconds(0), signals);
	if (s->mediaChild) {
		followChild(s, signals);
		tendDecks(s, signals);
	}
	lock.unlock();
	emitSignals(s, signals);
}

// mediaMutex held: what showing the source does to playback.
MediaSignal applyActivation(OverlaySource *s)
{
	switch (s->behavior) {
	case StopRestart:
		if (s->resumeCued) {
			// Standing where the saved scene collection left it: go on from there.
			s->resumeCued = false;
			s->musicServer->play();
			syncLocked(s, false);
			return MediaSignal::Started;
		}
		s->musicServer->restart();
		syncLocked(s, true);
		return MediaSignal::Started;
	case PauseUnpause:
		s->musicServer->play();
		syncLocked(s, false);
		return MediaSignal::Started;
	case AlwaysPlay:
		break;
	}
	return MediaSignal::None;
}

void vesperActivate(void *data)
{
	runControl(data, [](OverlaySource *s) {
		s->shown = true;
		return applyActivation(s);
	});
}

void vesperDeactivate(void *data)
{
	runControl(data, [](OverlaySource *s) {
		s->shown = false;
		s->resumeCued = false;
		switch (s->behavior) {
		case StopRestart:
			s->musicServer->stop();
			syncLocked(s, false);
			return MediaSignal::Ended;
		case PauseUnpause:
			s->musicServer->pause();
			syncLocked(s, false);
			break;
		case AlwaysPlay:
			break;
		}
		return MediaSignal::None;
	});
}

void vesperMediaPlayPause(void *data, bool pause)
{
	runControl(data, [pause](OverlaySource *s) {
		if (pause) {
			s->musicServer->pause();
			syncLocked(s, false);
			return MediaSignal::None;
		}
		const StateSnapshot snap = s->musicServer->snapshot();
		if (!snap.stopped && snap.hasTrack) {
			s->musicServer->play();
			syncLocked(s, false);
		} else {
			s->musicServer->restart();
			syncLocked(s, true);
		}
		return MediaSignal::Started;
	});
}

void vesperMediaRestart(void *data)
{
	runControl(data, [](OverlaySource *s) {
		s->musicServer->restart();
		syncLocked(s, true);
		return MediaSignal::Started;
	});
}

void vesperMediaStop(void *data)
{
	runControl(data, [](OverlaySource *s) {
		s->musicServer->stop();
		syncLocked(s, false);
		return MediaSignal::Ended;
	});
}

void vesperMediaNext(void *data)
{
	runControl(data, [](OverlaySource *s) {
		s->musicServer->next();
		syncLocked(s, true);
		return s->musicServer->snapshot().playing ? MediaSignal::Started : MediaSignal::None;
	});
}

void vesperMediaPrevious(void *data)
{
	runControl(data, [](OverlaySource *s) {
		const uint64_t before = s->musicServer->trackGeneration();
		s->musicServer->previous();
		const StateSnapshot snap = s->musicServer->snapshot();
		if (snap.seekTo >= 0 && s->mediaChild)
			clearAppliedSeek(s, snap.seekTo);
		else if (s->musicServer->trackGeneration() != before)
			syncLocked(s, true);
		return MediaSignal::Started;
	});
}

int64_t vesperMediaGetDuration(void *data)
{
	auto *s = static_cast<OverlaySource *>(data);
	return s && s->mediaChild ? obs_source_media_get_duration(s->mediaChild) : 0;
}

int64_t vesperMediaGetTime(void *data)
{
	auto *s = static_cast<OverlaySource *>(data);
	return s && s->mediaChild ? obs_source_media_get_time(s->mediaChild) : 0;
}

void vesperMediaSetTime(void *data, int64_t ms)
{
	auto *s = static_cast<OverlaySource *>(data);
	if (!s)
		return;
	{
		std::lock_guard<std::mutex> lock(s->mediaMutex);
		if (!s->mediaChild)
			return;
		obs_source_media_set_time(s->mediaChild, ms);
		cutHeard(s);
	}
	if (s->musicServer)
		s->musicServer->setProgress(ms / 1000.0, -1.0);
}

enum obs_media_state vesperMediaGetState(void *data)
{
	OverlaySource *s = withPlayer(data);
	if (!s)
		return OBS_MEDIA_STATE_NONE;
	const StateSnapshot snap = s->musicServer->snapshot();
	if (!snap.hasTrack)
		return OBS_MEDIA_STATE_NONE;
	if (snap.stopped)
		return OBS_MEDIA_STATE_STOPPED;
	return snap.playing ? OBS_MEDIA_STATE_PLAYING : OBS_MEDIA_STATE_PAUSED;
}
