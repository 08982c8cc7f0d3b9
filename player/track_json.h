#pragma once

#include "track.h"

#include <ostream>
#include <string>
#include <vector>

// A track as the state document shows it ("id", "title", "album", "artist", "kind", "audioUrl",
// "coverUrl"), and a JSON array of such objects.
void writeTrackJson(std::ostream &out, const Track &track);
std::string trackListJson(const std::vector<Track> &tracks);
