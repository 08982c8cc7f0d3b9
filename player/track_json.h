#pragma once

#include "track.h"

#include <array>
#include <ostream>
#include <string>
#include <vector>

// One field of a track as the outlets show it; `present` is false for JSON null (no album, artist or
// cover), which a JSON document writes as null and obs-websocket's data leaves out.
struct TrackField
{
	const char *key;
	std::string value; // valid UTF-8
	bool present;
};

// A track's fields, in the state document's order: "id", "title", "album", "artist", "kind", "audioUrl",
// "coverUrl". The one place that says what a track shows: the state document, the lists, the
// now-playing files and obs-websocket all take them from here.
std::array<TrackField, 7> trackFields(const Track &track);

// A track as the state document shows it, and a JSON array of such objects.
void writeTrackJson(std::ostream &out, const Track &track);
std::string trackListJson(const std::vector<Track> &tracks);

// A request as the routes show it: {"position":N,"requester":"NAME","track":{...}} (position from 1; the
// one playing now has 0 and "playing":true), and the list: the one playing (when the current track is a
// request), then the waiting ones in order.
struct RequestEntry;
std::string requestEntryJson(const RequestEntry &entry, size_t position);
std::string requestListJson(const RequestEntry *playing, const std::vector<RequestEntry> &waiting);
