#pragma once

#include "platform.h"
#include "tag_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

// Tags read in earlier scans, by file: a rebuild of an unchanged library opens no file. An entry
// answers only while the file has the same stamp (same file, size, modification and change time), so a
// file retagged with its modification time put back is read again. Entries not seen by a completed scan
// are dropped, so the cache never outgrows the library. Used by one scan at a time.
//
// Backed by the library database when one is set: the first scan takes in what it remembers, and what a
// scan read is written there when it ends (with the day each file was last seen, so the database
// forgets files gone for long), so a scan after a restart opens no file that did not change.
class LibraryDb;
class TagCache
{
public:
	void setBacking(std::shared_ptr<LibraryDb> db) { db_ = std::move(db); }

	// The tags remembered for this version of the file; false when there are none.
	bool find(const FileStamp &stamp, TrackTags &tags);
	// Remembers the tags read from this version of the file.
	void store(const FileStamp &stamp, const TrackTags &tags);
	// Ends a scan: writes what it read to the database, and drops every entry that it did not find or store.
	void sweep();

	size_t size() const { return entries_.size(); }

private:
	struct Key
	{
		uint64_t device, inode;
		bool operator==(const Key &o) const { return device == o.device && inode == o.inode; }
	};
	struct KeyHash
	{
		size_t operator()(const Key &k) const noexcept
		{
			return std::hash<uint64_t>()(k.inode * 31 + k.device);
		}
	};
	// Kept small: a library of 100,000 files has as many entries.
	struct Entry
	{
		uint64_t size;
		int64_t modified;
		int64_t changed;
		uint32_t artist, title, album; // in texts_
		uint32_t seen;                 // the scan that last found or stored it
		int64_t day;                   // the day the database last saw it (or 0: not there)
	};
	uint32_t textIndex(const std::string &text);
	void remember(const FileStamp &stamp, const TrackTags &tags, int64_t day);

	std::unordered_map<Key, Entry, KeyHash> entries_;
	std::vector<std::string> texts_; // each text once
	std::unordered_map<std::string, uint32_t> textIndex_;
	uint32_t scan_ = 1;
	std::shared_ptr<LibraryDb> db_;
	bool loaded_ = false;                                  // what the database remembers is in entries_
	std::vector<std::pair<FileStamp, TrackTags>> unsaved_; // read by this scan, for the database
};
