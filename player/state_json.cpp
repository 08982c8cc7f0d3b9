#include "json_escape.h"
#include "player.h"
#include "track_json.h"
#include "utf8.h"

#include <locale>
#include <sstream>

// The document is written by hand: key order, no spacing and the general 6-digit number form are
// part of the format the overlay reads.
std::string Player::stateJson()
{
	const StateSnapshot snap = snapshot(); // the only moment the lock is held

	std::ostringstream out;
	out.imbue(std::locale::classic()); // a host that sets a global locale must not change "0.5"
	out << std::boolalpha;
	out << "{\"playing\":" << snap.playing << ",\"shuffle\":" << snap.shuffle << ",\"loop\":" << snap.loop
	    << ",\"stopped\":" << snap.stopped << ",\"position\":" << snap.position << ",\"duration\":" << snap.duration
	    << ",\"seekTo\":" << snap.seekTo << ",\"index\":" << snap.index << ",\"queueLength\":" << snap.queueLength
	    << ",\"track\":";
	if (!snap.hasTrack) {
		out << "null";
	} else {
		writeTrackJson(out, snap.track);
	}
	out << '}';
	return out.str();
}

// File and folder names are bytes: a name that is not UTF-8 is shown with U+FFFD in its place, so that the
// document stays valid JSON. Ids are base64url and pass unchanged.
void writeTrackJson(std::ostream &out, const Track &t)
{
	const std::string id = jsonEscape(t.id);
	out << "{\"id\":\"" << id << "\",\"title\":\"" << jsonEscape(validUtf8(t.title)) << "\",\"album\":";
	if (t.album.empty())
		out << "null";
	else
		out << '"' << jsonEscape(validUtf8(t.album)) << '"';
	out << ",\"artist\":";
	if (t.artist.empty())
		out << "null";
	else
		out << '"' << jsonEscape(validUtf8(t.artist)) << '"';
	out << ",\"kind\":\"" << (t.single ? "single" : "album") << "\",\"audioUrl\":\"/media/" << id
	    << "\",\"coverUrl\":";
	if (t.coverPath.empty())
		out << "null";
	else
		out << "\"/cover/" << id << '"';
	out << '}';
}

std::string trackListJson(const std::vector<Track> &tracks)
{
	std::ostringstream out;
	out.imbue(std::locale::classic());
	out << '[';
	for (size_t i = 0; i < tracks.size(); i++) {
		if (i)
			out << ',';
		writeTrackJson(out, tracks[i]);
	}
	out << ']';
	return out.str();
}
