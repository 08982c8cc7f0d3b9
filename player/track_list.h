#pragma once

#include "track.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The tracks of one scan, packed for large libraries: each track keeps its file name and indices into
// a table of shared strings (its folder, album, artist and cover), and its title and id are derived
// from the path whenever they are the path's own. Immutable once built, so the player shares one list
// with every reader instead of copying it, and the play order is a list of positions into it.
class TrackList
{
public:
	class Builder;

	size_t size() const { return entries_.size(); }
	bool empty() const { return entries_.empty(); }

	// Full copies of one track or of single fields.
	Track track(size_t position) const;
	std::string path(size_t position) const;
	std::string coverPath(size_t position) const;
	std::string id(size_t position) const;

	// The first position whose track has this id (byte for byte), or -1. A hash lookup.
	int64_t find(std::string_view id) const;

	// Tracks with equal ids share this value: the position of the first of them.
	uint32_t idGroup(size_t position) const { return entries_[position].idGroup; }

	// Bytes held by the list (for measurements).
	size_t memoryBytes() const;

	static std::shared_ptr<const TrackList> emptyList();

private:
	static constexpr uint32_t kDerived = UINT32_MAX;

	struct Slice
	{
		uint32_t offset = 0;
		uint32_t length = 0;
	};
	struct Entry
	{
		uint32_t folder; // string: the path up to and including its last separator
		Slice name;      // the file name, in text_
		uint32_t title;  // string, or kDerived: the name's stem
		uint32_t album;
		uint32_t artist;
		uint32_t cover;
		uint32_t id; // string, or kDerived: the path's id
		uint32_t idGroup;
		bool single;
	};

	std::string_view view(Slice slice) const { return std::string_view(text_).substr(slice.offset, slice.length); }
	std::string_view string(uint32_t index) const { return view(strings_[index]); }
	std::string_view titleOf(const Entry &entry) const;
	std::string idOf(const Entry &entry) const;
	bool sameId(size_t a, size_t b) const;

	std::string text_;            // the bytes of every name and shared string
	std::vector<Slice> strings_;  // shared strings; index 0 is the empty string
	std::vector<Entry> entries_;  // in scan order
	std::vector<uint64_t> slots_; // id hash table: fingerprint << 32 | (position + 1); 0 is free
};

class TrackList::Builder
{
public:
	Builder();

	// A shared string (folder, album, artist or cover); equal texts get one index.
	uint32_t intern(std::string_view text);

	// Appends a track found by the scan: its id and title derive from the path, its artist comes later.
	size_t addFile(uint32_t folder, std::string_view name, uint32_t album, uint32_t cover, bool single);
	void setArtist(size_t position, std::string_view artist);
	// A title and an album other than the ones the path gives (from the tags).
	void setTitle(size_t position, std::string_view title);
	void setAlbum(size_t position, std::string_view album);

	// Appends a track as given, whatever its fields hold.
	void add(const Track &track);

	size_t size() const { return list_->entries_.size(); }
	std::string path(size_t position) const;

	std::shared_ptr<const TrackList> finish();

private:
	std::unique_ptr<TrackList> list_;
	std::unordered_map<std::string, uint32_t> interned_;
	std::vector<uint64_t> idHashes_;
};
