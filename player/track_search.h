#pragma once

#include "track_list.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Text folded for matching: ASCII letters in lower case, Latin letters without their accents (é → e,
// Å → a, ß → ss, Æ → ae), combining accents dropped, everything else as it is.
std::string foldForSearch(std::string_view utf8);

// A library made searchable: each track's title, artist, album and file name, folded, in one text. Built
// once per library (in time linear in its size), never under the player's lock; a search scans that text.
class TrackSearch
{
public:
	explicit TrackSearch(std::shared_ptr<const TrackList> tracks);
	const std::shared_ptr<const TrackList> &tracks() const { return tracks_; }

	// The positions of the tracks whose fields together hold every word of the query (words are what
	// spaces separate; folded), best first: a word in the title counts most (more when a title word
	// begins with it, most when the title is the query), then the artist, the album, the file name;
	// equals keep library order. At most `limit`.
	std::vector<size_t> search(std::string_view query, size_t limit) const;

private:
	std::shared_ptr<const TrackList> tracks_;
	std::string text_;             // per track: title, artist, album, file name, each ended by '\n'
	std::vector<uint32_t> starts_; // where each track's fields begin in text_, and the end
};

// The search text of a source's library, kept until the library changes and then made again by the first
// search (on the searching thread: a file thread, never one of the host's).
class SearchIndex
{
public:
	std::shared_ptr<const TrackSearch> forLibrary(const std::shared_ptr<const TrackList> &tracks); // blocks
	// The best match of the query in this library, or -1.
	int64_t best(const std::shared_ptr<const TrackList> &tracks, std::string_view query);

private:
	std::mutex mutex_;
	std::shared_ptr<const TrackSearch> current_;
};
