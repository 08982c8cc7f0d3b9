#include "overlay_source.h"
#include "loudness_stage.h"

#include "session/music_server.h"
#include "player/time_units.h"

#include <util/platform.h>

#include <algorithm>

// The host's side of playback: the media controls, activation and the video tick turn into player
// commands, and the playback (playback/deck_playback.h) is brought in line with the player after each.
// The tick reports the clock back to the player, moves it on when the heard track is over, and passes
// over tracks that cannot be played.

namespace {

bool isPlaying(const StateSnapshot &snap)
{
	return snap.playing && !snap.stopped;
}

DeckPlayback *playbackOf(OverlaySource *s)
{
	return s->playback && s->playback->ready() ? s->playback.get() : nullptr;
}

// mediaMutex held: a pending seek goes to the heard deck.
void applySeek(OverlaySource *s, double seekTo)
{
	// Any number may arrive from the overlay: the conversion saturates, and a seek past the end of the
	// file is a seek to its end.
	s->playback->seek(secondsToMilliseconds(seekTo));
	s->musicServer->clearSeek();
	s->musicServer->setProgress(0.0, -1.0);
}

// mediaMutex held: the next track of the play order, asked of the player only when its order moved.
const std::string &nextPathOf(OverlaySource *s, const StateSnapshot &snap)
{
	if (s->nextFor[0] != snap.generation || s->nextFor[1] != snap.orderVersion) {
		const std::vector<Track> next = s->musicServer->upNext(1);
		s->nextPath = next.empty() ? std::string() : next.front().path;
		s->nextFor[0] = snap.generation;
		s->nextFor[1] = snap.orderVersion;
	}
	return s->nextPath;
}

// mediaMutex held: names a track that cannot be played, once per library.
void nameUnplayable(OverlaySource *s, const std::string &path)
{
	if (s->unplayableNamed.insert(path).second)
		blog(LOG_WARNING, "[Vesper] cannot play '%s': passed over", path.c_str());
}

// mediaMutex held: the heard track is over; the player moves on as at the end of a track, past tracks
// known not to play. A library where nothing plays stops rather than going round and round.
void moveOn(OverlaySource *s, const DeckReport &report, MediaSignals &signals, StateSnapshot &snap)
{
	MusicServer *player = s->musicServer.get();
	if (report.failed) {
		nameUnplayable(s, report.failedPath);
		s->unplayableRun++;
	} else {
		s->unplayableRun = 0;
	}
	player->reportProgress(-1.0, -1.0, true);
	snap = player->snapshot();
	while (isPlaying(snap) && s->unplayableRun < snap.queueLength &&
	       s->playback->knownUnplayable(snap.track.path)) {
		nameUnplayable(s, snap.track.path);
		s->unplayableRun++;
		player->reportProgress(-1.0, -1.0, true);
		snap = player->snapshot();
	}
	if (s->unplayableRun > 0 && s->unplayableRun >= snap.queueLength && isPlaying(snap)) {
		blog(LOG_WARNING, "[Vesper] playlist: none of its tracks can be played");
		s->unplayableRun = 0;
		player->stop();
		snap = player->snapshot();
	}
	s->playback->apply(snap, true, Takeover::AfterEnd);
	// The track that took over is heard from the join on: the clock starts there, not at the next tick.
	const uint64_t now = os_gettime_ns();
	const uint64_t at = std::max(now, report.overAtNs);
	double position = 0.0, duration = 0.0;
	if (isPlaying(snap) && s->playback->where(snap, at, position, duration))
		player->reportHeard(position, duration, static_cast<double>(at - now) / 1e9);
	signals.add(snap.playing ? MediaSignal::Started : MediaSignal::Ended);
}

} // namespace

// mediaMutex held. The track and the generation it belongs to come from one snapshot: a command between
// two reads would otherwise record the new generation against the old file, and the child would keep
// playing a track the player has left.
void syncLocked(OverlaySource *s, bool force, Takeover how)
{
	DeckPlayback *playback = playbackOf(s);
	if (!s->musicServer || !playback)
		return;
	const StateSnapshot snap = s->musicServer->snapshot();
	playback->apply(snap, force, how);
	// A pause holds the clock where the sound stops.
	double position = 0.0, duration = 0.0;
	if (!snap.playing && !snap.stopped && s->resumeSeek < 0 && playback->where(snap, 0, position, duration))
		s->musicServer->setProgress(position, duration);
}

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

// mediaMutex held: the tick's work on the playback; `snap` is left holding the player as the tick left it.
void followPlayback(OverlaySource *s, DeckPlayback &playback, uint64_t frameNs, MediaSignals &signals,
		    StateSnapshot &snap)
{
	MusicServer *player = s->musicServer.get();
	snap = player->snapshot();

	// Put back where a saved session left it, without playing: the player holds that position until it
	// plays that track, and the child is taken there once it does.
	if (s->resumeSeek >= 0) {
		if (snap.startGeneration != s->resumeGeneration || snap.stopped) {
			s->resumeSeek = -1;
		} else if (isPlaying(snap)) {
			player->seek(s->resumeSeek);
			s->resumeSeek = -1;
			snap = player->snapshot();
		}
	}
	const bool holdClock = s->resumeSeek >= 0;

	// Until a load is in and the child shows what it was asked, a seek could be undone by the start
	// that follows it.
	if (snap.seekTo >= 0 && playback.loaded() && !playback.loadPending() && !playback.settling() &&
	    snap.startGeneration == playback.loadedGeneration()) {
		applySeek(s, snap.seekTo);
		snap = player->snapshot();
	}

	const std::string &next = isPlaying(snap) ? nextPathOf(s, snap) : s->nextPath;
	const DeckReport report = playback.tick(snap, next, frameNs);
	if (report.progress && !holdClock)
		player->reportHeard(report.position, report.duration);
	if (report.over)
		moveOn(s, report, signals, snap);
}

} // namespace

void followCommand(OverlaySource *s)
{
	std::lock_guard<std::mutex> lock(s->mediaMutex);
	DeckPlayback *playback = playbackOf(s);
	if (!s->musicServer || !playback || s->pendingPlaylist)
		return;
	syncLocked(s, false);
	const StateSnapshot snap = s->musicServer->snapshot();
	if (snap.seekTo >= 0 && playback->loaded() && !playback->loadPending() && !playback->settling() &&
	    snap.startGeneration == playback->loadedGeneration())
		applySeek(s, snap.seekTo);
}

void ensureMediaChild(OverlaySource *s)
{
	if (s->playback)
		return;
	auto playback = std::make_unique<DeckPlayback>(s->source, "vesper_media", createPrivateChild);
	if (!playback->ready()) {
		blog(LOG_ERROR, "[Vesper] failed to create ffmpeg_source");
		return; // the next update tries again
	}
	LoudnessStage *loudness = s->loudness.get();
	MusicServer *player = s->musicServer.get();
	playback->setGainLookup([loudness, player](const std::string &path, float &gain) {
		return loudness && player && loudness->gainForLoad(*player, path, gain);
	});
	std::lock_guard<std::mutex> lock(s->mediaMutex);
	s->playback = std::move(playback);
	blog(LOG_INFO, "[Vesper] ffmpeg media source ready");
}

void syncMediaChild(OverlaySource *s, bool force)
{
	std::lock_guard<std::mutex> lock(s->mediaMutex);
	syncLocked(s, force);
}

bool driveMediaChild(OverlaySource *s, float seconds, StateSnapshot &snap)
{
	if (!s->musicServer)
		return false;
	// The tick never waits: while a media control brings the child in line, this frame leaves it alone.
	std::unique_lock<std::mutex> lock(s->mediaMutex, std::try_to_lock);
	if (!lock.owns_lock())
		return false;
	bool took = false;
	MediaSignals signals;
	if (s->pendingPlaylist)
		finishPlaylistLocked(s, std::chrono::milliseconds(0), signals);
	if (DeckPlayback *playback = playbackOf(s)) {
		const auto frameNs =
			static_cast<uint64_t>(seconds > 0.0f && seconds < 1.0f ? seconds * 1e9 : 33333333.0);
		followPlayback(s, *playback, frameNs, signals, snap);
		took = true;
	}
	lock.unlock();
	emitSignals(s, signals);
	return took;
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
		if (snap.seekTo >= 0 && playbackOf(s))
			applySeek(s, snap.seekTo);
		else if (s->musicServer->trackGeneration() != before)
			syncLocked(s, true);
		return MediaSignal::Started;
	});
}

int64_t vesperMediaGetDuration(void *data)
{
	auto *s = static_cast<OverlaySource *>(data);
	obs_source_t *child = s && s->playback ? s->playback->heardChild() : nullptr;
	return child ? obs_source_media_get_duration(child) : 0;
}

int64_t vesperMediaGetTime(void *data)
{
	auto *s = static_cast<OverlaySource *>(data);
	obs_source_t *child = s && s->playback ? s->playback->heardChild() : nullptr;
	return child ? obs_source_media_get_time(child) : 0;
}

void vesperMediaSetTime(void *data, int64_t ms)
{
	auto *s = static_cast<OverlaySource *>(data);
	if (!s)
		return;
	{
		std::lock_guard<std::mutex> lock(s->mediaMutex);
		DeckPlayback *playback = playbackOf(s);
		if (!playback)
			return;
		playback->seek(ms);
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
