#include "tag_cache.h"

#include "library_db.h"

bool TagCache::find(const FileStamp &stamp, TrackTags &tags)
{
	if (!stamp.valid)
		return false;
	if (db_ && !loaded_) {
		// The first scan takes in what the database remembers, in one query; the sweep at its end
		// drops what this library does not hold.
		loaded_ = true;
		db_->forEachTags([this](const FileStamp &s, const TrackTags &t, int64_t day) {
			remember(s, t, day);
			entries_[{s.device, s.inode}].seen = 0; // found by no scan yet
		});
	}
	const auto it = entries_.find({stamp.device, stamp.inode});
	if (it == entries_.end())
		return false;
	Entry &entry = it->second;
	if (entry.size != stamp.size || entry.modified != stamp.modified || entry.changed != stamp.changed)
		return false;
	entry.seen = scan_;
	tags.artist = texts_[entry.artist];
	tags.title = texts_[entry.title];
	tags.album = texts_[entry.album];
	return true;
}

uint32_t TagCache::textIndex(const std::string &text)
{
	const auto it = textIndex_.find(text);
	if (it != textIndex_.end())
		return it->second;
	const uint32_t index = static_cast<uint32_t>(texts_.size());
	texts_.push_back(text);
	textIndex_.emplace(text, index);
	return index;
}

void TagCache::remember(const FileStamp &stamp, const TrackTags &tags, int64_t day)
{
	entries_[{stamp.device, stamp.inode}] = {stamp.size,
						 stamp.modified,
						 stamp.changed,
						 textIndex(tags.artist),
						 textIndex(tags.title),
						 textIndex(tags.album),
						 scan_,
						 day};
}

void TagCache::store(const FileStamp &stamp, const TrackTags &tags)
{
	if (!stamp.valid)
		return;
	const int64_t day = db_ ? LibraryDb::today() : 0;
	remember(stamp, tags, day);
	if (db_)
		unsaved_.emplace_back(stamp, tags);
}

void TagCache::sweep()
{
	if (db_) {
		// Files found today whose row says otherwise, so that the database keeps them.
		const int64_t today = LibraryDb::today();
		std::vector<FileStamp> seen;
		for (auto &[key, entry] : entries_) {
			if (entry.seen != scan_ || entry.day == today)
				continue;
			FileStamp stamp;
			stamp.device = key.device;
			stamp.inode = key.inode;
			stamp.size = entry.size;
			stamp.modified = entry.modified;
			stamp.changed = entry.changed;
			stamp.valid = true;
			seen.push_back(stamp);
			entry.day = today;
		}
		db_->storeTags(unsaved_, seen);
		unsaved_.clear();
	}
	for (auto it = entries_.begin(); it != entries_.end();) {
		if (it->second.seen != scan_)
			it = entries_.erase(it);
		else
			++it;
	}
	scan_++;
	// Texts of files no longer in the library: rebuild the table once most of it is unused.
	if (texts_.size() > 64 && texts_.size() > 6 * entries_.size()) {
		std::vector<std::string> kept;
		std::unordered_map<std::string, uint32_t> index;
		auto keep = [&](uint32_t &slot) {
			std::string &text = texts_[slot];
			auto found = index.find(text);
			if (found == index.end()) {
				found = index.emplace(text, static_cast<uint32_t>(kept.size())).first;
				kept.push_back(text);
			}
			slot = found->second;
		};
		for (auto &[key, entry] : entries_) {
			keep(entry.artist);
			keep(entry.title);
			keep(entry.album);
		}
		texts_.swap(kept);
		textIndex_.swap(index);
	}
}
