#pragma once

#include "open_file.h"

#include <taglib/tfile.h>
#include <taglib/tiostream.h>

#include <memory>
#include <string>

// The tags of a file behind a stream, as the TagLib type its extension (".mp3", ".flac", ... lower
// case) names, the way TagLib's own FileRef chooses; audio properties are not read. Null for other
// extensions.
std::unique_ptr<TagLib::File> openTagFile(TagLib::IOStream *stream, const std::string &extension);

// The artist tags of an opened audio file as one untrimmed display string (several artists joined with
// ", "), or an empty string when there is none or anything fails. The tag kind follows the extension
// (".mp3", ".flac", ... lower case). Never throws.
std::string readArtistTags(const OpenedFile &file, const std::string &extension);

// The names a file's tags give it, untrimmed; each empty when there is none.
struct TrackTags
{
	std::string artist; // as readArtistTags gives it
	std::string title;
	std::string album;
};

// Each name is cut to this many bytes (on a character boundary): a tag may hold megabytes, and what
// shows a name (the state, the card, the now-playing files) has room for a line.
constexpr size_t kMaxTagTextBytes = 4096;

// All three from one opening of the file. Never throws.
TrackTags readTrackTags(const OpenedFile &file, const std::string &extension);
