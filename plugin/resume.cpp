#include "overlay_source.h"

#include "session/music_server.h"

#include <cmath>

// Resume after a restart: when the host saves the scene collection, the current track (by path), its
// position and whether it played go into the source's settings; a source created from saved settings
// goes back there once its first library is in. Settings changes made later rescan and stop as always.

namespace {

constexpr const char *kTrackKey = "resume_track";
constexpr const char *kPositionKey = "resume_position";
constexpr const char *kPlayingKey = "resume_playing";
constexpr double kLongestResume = 7 * 86400.0;

void writePoint(obs_data_t *settings, const ResumePoint &point)
{
	obs_data_set_string(settings, kTrackKey, point.path.c_str());
	obs_data_set_double(settings, kPositionKey, point.position);
	obs_data_set_bool(settings, kPlayingKey, point.playing);
}

void erasePoint(obs_data_t *settings)
{
	obs_data_erase(settings, kTrackKey);
	obs_data_erase(settings, kPositionKey);
	obs_data_erase(settings, kPlayingKey);
}

} // namespace

void vesperSave(void *data, obs_data_t *settings)
{
	auto *s = static_cast<OverlaySource *>(data);
	if (!s || !s->musicServer)
		return;
	if (!obs_data_get_bool(settings, "resume")) {
		erasePoint(settings);
		return;
	}
	std::optional<ResumePoint> point;
	{
		std::lock_guard<std::mutex> lock(s->mediaMutex);
		point = s->resume; // the first library is not in yet: the saved point still stands
	}
	if (!point) {
		const StateSnapshot snap = s->musicServer->snapshot();
		if (snap.hasTrack && !snap.track.path.empty())
			point = ResumePoint{snap.track.path, snap.stopped ? 0.0 : snap.position,
					    snap.playing && !snap.stopped};
	}
	if (point)
		writePoint(settings, *point);
	else
		erasePoint(settings);
}

void readResumePoint(OverlaySource *s, obs_data_t *settings)
{
	const char *path = obs_data_get_string(settings, kTrackKey);
	if (!obs_data_get_bool(settings, "resume") || !path || !*path)
		return;
	ResumePoint point;
	point.path = path;
	// A saved file is outside input: a position no track has (negative, not a number, beyond a week)
	// starts the track from its beginning.
	point.position = obs_data_get_double(settings, kPositionKey);
	if (!std::isfinite(point.position) || point.position < 0 || point.position > kLongestResume)
		point.position = 0;
	point.playing = obs_data_get_bool(settings, kPlayingKey);
	std::lock_guard<std::mutex> lock(s->mediaMutex);
	s->resume = point;
}

bool resumeLocked(OverlaySource *s, MediaSignals &signals)
{
	if (!s->resume)
		return false;
	const ResumePoint point = *s->resume;
	s->resume.reset();
	// It plays if it was playing and the visibility behaviour plays it now; a source shown later goes on
	// from there when it is shown.
	const bool play = point.playing && (s->shown || s->behavior == AlwaysPlay);
	if (!s->musicServer->cue(point.path, point.position, play))
		return false; // the track has left the library: the first track, as without a saved point
	s->resumeCued = !play;
	if (!play && point.position > 0) {
		s->resumeSeek = point.position;
		s->resumeGeneration = s->musicServer->snapshot().startGeneration;
	}
	syncLocked(s, false);
	if (play)
		signals.add(MediaSignal::Started);
	return true;
}
