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
std::array<TrackField, 7> trackFields(const Track &t)
{
	return {{
		{"id", t.id, true},
		{"title", validUtf8(t.title), true},
		{"album", validUtf8(t.album), !t.album.empty()},
		{"artist", validUtf8(t.artist), !t.artist.empty()},
		{"kind", t.single ? "single" : "album", true},
		{"audioUrl", "/media/" + t.id, true},
		{"coverUrl", t.coverPath.empty() ? std::string() : "/cover/" + t.id, !t.coverPath.empty()},
	}};
}

void writeTrackJson(std::ostream &out, const Track &t)
{
	char separator = '{';
	for (const TrackField &field : trackFields(t)) {
		out << separator << '"' << field.key << "\":";
		if (field.present)
			out << '"' << jsonEscape(field.value) << '"';
		else
			out << "null";
		separator = ',';
	}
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
