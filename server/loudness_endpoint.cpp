#include "route_host.h"
#include "routes.h"

#include "library/ffmpeg_audio.h"
#include "library/loudness_analyser.h"
#include "player/json_escape.h"
#include "player/player.h"

#include <cmath>
#include <cstdio>

// GET /api/loudness: the mode, the gain applied to the current track and where it comes from, and how far
// the analysis of the library has come.
HttpResponse loudnessReply(RouteHost &host)
{
	LoudnessAnalyser &analysis = host.loudness();
	Player &player = host.player();
	const LoudnessMode mode = analysis.mode();
	const StateSnapshot snap = player.snapshot();
	ChosenGain gain;
	if (snap.hasTrack && mode != LoudnessMode::Off)
		gain = analysis.gainFor(snap.track.path);
	const LoudnessStatus status = analysis.status();
	// Whether files can be measured here at all, and why not (no FFmpeg of a release this build knows).
	std::string why;
	const bool measurable = AudioDecoder::available(&why);
	char json[400];
	std::snprintf(json, sizeof json,
		      "{\"mode\":\"%s\",\"gainDb\":%.2f,\"source\":\"%s\",\"album\":%s,\"limited\":%s,"
		      "\"tracks\":%zu,\"known\":%zu,\"measured\":%zu,\"failed\":%zu,\"analysing\":%s,",
		      loudnessModeName(mode), std::isfinite(gain.db) ? gain.db : 0.0,
		      mode == LoudnessMode::Off ? "off" : gainSourceName(gain.source), gain.album ? "true" : "false",
		      gain.limited ? "true" : "false", status.tracks, status.known, status.measured, status.failed,
		      status.analysing ? "true" : "false");
	std::string body = json;
	body += "\"measurable\":" +
		std::string(measurable ? "true,\"reason\":null}" : "false,\"reason\":\"" + jsonEscape(why) + "\"}");
	HttpResponse res;
	res.setContent(body, kJsonContentType);
	return res;
}
