/*
 * Names the play state, with playing tested before stopped, and builds the cover's address from
 * baseUrl and the track's id.
 */
#include "now_playing.h"

const char *playbackStateName(const StateSnapshot &state)
{
	return state.playing ? "playing" : state.stopped ? "stopped" : "paused";
}

std::string coverAddress(const NowPlaying &moment)
{
	if (!moment.state.hasTrack || moment.state.track.coverPath.empty() || moment.baseUrl.empty())
		return {};
	return moment.baseUrl + "/cover/" + moment.state.track.id;
}
