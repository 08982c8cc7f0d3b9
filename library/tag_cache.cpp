#include "tag_cache.h"

bool TagCache::find(const FileStamp &stamp, std::string &artist)
{
	if (!stamp.valid)
		return false;
	const auto it = entries_.find({stamp.device, stamp.inode});
	if (it == entries_.end())
		return false;
	Entry &entry = it->second;
	if (entry.size != stamp.size || entry.modified != stamp.modified || entry.changed != stamp.changed)
		return false;
	entry.seen = scan_;
	artist = artists_[entry.artist];
	return true;
}

uint32_t TagCache::artistIndex(const std::string &artist)
{
	const auto it = artistIndex_.find(artist);
	if (it != artistIndex_.end())
		return it->second;
	const uint32_t index = static_cast<uint32_t>(artists_.size());
	artists_.push_back(artist);
	artistIndex_.emplace(artist, index);
	return index;
}

void TagCache::store(const FileStamp &stamp, const std::string &artist)
{
	if (!stamp.valid)
		return;
	entries_[{stamp.device, stamp.inode}] = {stamp.size, stamp.modified, stamp.changed, artistIndex(artist), scan_};
}

void TagCache::sweep()
{
	for (auto it = entries_.begin(); it != entries_.end();) {
		if (it->second.seen != scan_)
			it = entries_.erase(it);
		else
			++it;
	}
	scan_++;
	// Artists of files no longer in the library: rebuild the table once most of it is unused.
	if (artists_.size() > 64 && artists_.size() > 2 * entries_.size()) {
		std::vector<std::string> kept;
		std::unordered_map<std::string, uint32_t> index;
		for (auto &[key, entry] : entries_) {
			std::string &artist = artists_[entry.artist];
			auto found = index.find(artist);
			if (found == index.end()) {
				found = index.emplace(artist, static_cast<uint32_t>(kept.size())).first;
				kept.push_back(artist);
			}
			entry.artist = found->second;
		}
		artists_.swap(kept);
		artistIndex_.swap(index);
	}
}
