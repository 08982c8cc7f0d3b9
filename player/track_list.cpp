/*
 * Stores a library compactly and finds its tracks by id. Text lies in one buffer that entries
 * reach by 32-bit offsets or through a table of interned strings; a title or id that follows from
 * the file path is marked kDerived and worked out when read. Builder collects the entries with one
 * hash each, and finish() turns the hashes into a lookup table and hands the list over as const.
 * find() then gives a position, which the other readers take without a range check.
 */
#include "track_list.h"

#include "track_path.h"

#include <stdexcept>

namespace {

// FNV-1a with a final mix, so that the low bits pick buckets well and the high bits fingerprint.
uint64_t hashOf(std::string_view text)
{
	uint64_t h = 14695981039346656037ull;
	for (unsigned char c : text) {
		h ^= c;
		h *= 1099511628211ull;
	}
	h ^= h >> 33;
	h *= 0xff51afd7ed558ccdull;
	h ^= h >> 33;
	return h;
}

// Ids are the base64url form of paths, so the table hashes the bytes an id stands for: a scanned track is
// hashed from its path without encoding it. Any text decodes (other characters count as 0), and a
// lookup compares the ids themselves, so an id that merely decodes alike never matches.
uint64_t hashOfId(std::string_view id)
{
	// Each character adds 6 bits and every full 8 leave as a byte, so "TWFu" gives the bytes of
	// "Man". A remainder under 8 bits is dropped.
	std::string bytes;
	bytes.reserve(id.size() * 3 / 4 + 1);
	uint32_t bits = 0;
	int count = 0;
	for (unsigned char c : id) {
		uint32_t value = 0;
		if (c >= 'A' && c <= 'Z')
			value = c - 'A';
		else if (c >= 'a' && c <= 'z')
			value = c - 'a' + 26;
		else if (c >= '0' && c <= '9')
			value = c - '0' + 52;
		else if (c == '-')
			value = 62;
		else if (c == '_')
			value = 63;
		// Old bits fall off the top of the unsigned value harmlessly, as at most the low 12 are
		// still wanted.
		bits = (bits << 6) | value;
		count += 6;
		if (count >= 8) {
			count -= 8;
			bytes += static_cast<char>((bits >> count) & 0xff);
		}
	}
	return hashOf(bytes);
}

uint32_t fingerprint(uint64_t hash)
{
	return static_cast<uint32_t>(hash >> 32);
}

} // namespace

std::shared_ptr<const TrackList> TrackList::emptyList()
{
	static const std::shared_ptr<const TrackList> empty = Builder().finish();
	return empty;
}

std::string_view TrackList::titleOf(const Entry &entry) const
{
	return entry.title == kDerived ? stemOf(view(entry.name)) : string(entry.title);
}

std::string TrackList::idOf(const Entry &entry) const
{
	if (entry.id != kDerived)
		return std::string(string(entry.id));
	// No separator is added: add() takes the folder as the path minus the name, so joining the two
	// restores the path.
	std::string path(string(entry.folder));
	path += view(entry.name);
	return encodeTrackId(path);
}

std::string TrackList::path(size_t position) const
{
	const Entry &entry = entries_[position];
	std::string path(string(entry.folder));
	path += view(entry.name);
	return path;
}

std::string TrackList::coverPath(size_t position) const
{
	return std::string(string(entries_[position].cover));
}

std::string TrackList::id(size_t position) const
{
	return idOf(entries_[position]);
}

Track TrackList::track(size_t position) const
{
	const Entry &entry = entries_[position];
	Track track;
	track.path = path(position);
	track.id = idOf(entry);
	track.title = std::string(titleOf(entry));
	track.album = std::string(string(entry.album));
	track.artist = std::string(string(entry.artist));
	track.coverPath = std::string(string(entry.cover));
	track.single = entry.single;
	return track;
}

// Folders are interned, so equal indexes mean equal text; names are not, and their bytes are
// compared. If either id was stored, both are written out in full.
bool TrackList::sameId(size_t a, size_t b) const
{
	const Entry &x = entries_[a];
	const Entry &y = entries_[b];
	// Derived ids are equal exactly when the paths are: the encoding loses nothing.
	if (x.id == kDerived && y.id == kDerived)
		return x.folder == y.folder && view(x.name) == view(y.name);
	return idOf(x) == idOf(y);
}

int64_t TrackList::find(std::string_view id) const
{
	if (slots_.empty())
		return -1;
	const uint64_t hash = hashOfId(id);
	// The slot count is a power of two, so the mask wraps the probe from slot 15 of 16 to slot 0.
	// At most half the slots are filled, so an empty one ends the loop.
	const size_t mask = slots_.size() - 1;
	for (size_t i = hash & mask;; i = (i + 1) & mask) {
		const uint64_t slot = slots_[i];
		if (slot == 0)
			return -1;
		// A slot has the fingerprint in its high half and position + 1 in its low half, which
		// leaves 0 free to mean empty.
		const size_t position = static_cast<uint32_t>(slot) - 1;
		if (static_cast<uint32_t>(slot >> 32) == fingerprint(hash) && idOf(entries_[position]) == id)
			return static_cast<int64_t>(position);
	}
}

size_t TrackList::memoryBytes() const
{
	return sizeof(*this) + text_.capacity() + strings_.capacity() * sizeof(Slice) +
	       entries_.capacity() * sizeof(Entry) + slots_.capacity() * sizeof(uint64_t);
}

TrackList::Builder::Builder() : list_(new TrackList)
{
	intern(""); // index 0: no album, artist or cover
}

// Equal texts share one index. Offsets are kept instead of pointers because text_ can move as it
// grows.
uint32_t TrackList::Builder::intern(std::string_view text)
{
	auto it = interned_.find(std::string(text));
	if (it != interned_.end())
		return it->second;
	TrackList &list = *list_;
	// Checked before anything is stored, so this throw leaves the list as it was.
	if (list.text_.size() + text.size() > UINT32_MAX)
		throw std::length_error("track list too large");
	const uint32_t index = static_cast<uint32_t>(list.strings_.size());
	list.strings_.push_back({static_cast<uint32_t>(list.text_.size()), static_cast<uint32_t>(text.size())});
	list.text_ += text;
	interned_.emplace(std::string(text), index);
	return index;
}

size_t TrackList::Builder::addFile(uint32_t folder, std::string_view name, uint32_t album, uint32_t cover, bool single)
{
	TrackList &list = *list_;
	// The entry limit lets position + 1 fit the 32 bits a slot has for it.
	if (list.text_.size() + name.size() > UINT32_MAX || list.entries_.size() >= UINT32_MAX - 1)
		throw std::length_error("track list too large");
	Entry entry;
	entry.folder = folder;
	entry.name = {static_cast<uint32_t>(list.text_.size()), static_cast<uint32_t>(name.size())};
	list.text_ += name;
	entry.title = kDerived;
	entry.album = album;
	entry.artist = 0;
	entry.cover = cover;
	entry.id = kDerived;
	entry.idGroup = 0;
	entry.single = single;
	list.entries_.push_back(entry);
	std::string path(list.string(folder));
	path += name;
	idHashes_.push_back(hashOf(path)); // what the path's id decodes to
	return list.entries_.size() - 1;
}

void TrackList::Builder::setArtist(size_t position, std::string_view artist)
{
	list_->entries_[position].artist = intern(artist);
}

void TrackList::Builder::setTitle(size_t position, std::string_view title)
{
	Entry &entry = list_->entries_[position];
	// intern() grows the string table and the text but not entries_, so the reference stays valid.
	entry.title = stemOf(list_->view(entry.name)) == title ? kDerived : intern(title);
}

void TrackList::Builder::setAlbum(size_t position, std::string_view album)
{
	list_->entries_[position].album = intern(album);
}

void TrackList::Builder::add(const Track &track)
{
	const std::string_view name = fileNameOf(track.path);
	const std::string_view folder = std::string_view(track.path).substr(0, track.path.size() - name.size());
	const size_t position =
		addFile(intern(folder), name, intern(track.album), intern(track.coverPath), track.single);
	Entry &entry = list_->entries_[position];
	entry.artist = intern(track.artist);
	if (stemOf(name) != track.title)
		entry.title = intern(track.title);
	// addFile() hashed the path. An id that is not the path's encoding needs its own hash, or
	// find() would start probing at the wrong slot.
	if (encodeTrackId(track.path) != track.id) {
		entry.id = intern(track.id);
		idHashes_[position] = hashOfId(track.id);
	}
}

std::string TrackList::Builder::path(size_t position) const
{
	return list_->path(position);
}

std::shared_ptr<const TrackList> TrackList::Builder::finish()
{
	TrackList &list = *list_;
	list.text_.shrink_to_fit();
	list.strings_.shrink_to_fit();
	list.entries_.shrink_to_fit();

	// Open addressing at most half full. Only the first track of each id goes in, so a lookup finds the
	// first in scan order; later ones point their group at it.
	size_t capacity = 16;
	// 8 tracks keep the 16 slots, 9 get 32.
	while (capacity < list.entries_.size() * 2)
		capacity *= 2;
	list.slots_.assign(capacity, 0);
	const size_t mask = capacity - 1;
	// If positions 2 and 7 have the same id, both end with idGroup 2 and only position 2 gets a
	// slot.
	for (size_t position = 0; position < list.entries_.size(); position++) {
		const uint64_t hash = idHashes_[position];
		Entry &entry = list.entries_[position];
		entry.idGroup = static_cast<uint32_t>(position);
		for (size_t i = hash & mask;; i = (i + 1) & mask) {
			const uint64_t slot = list.slots_[i];
			if (slot == 0) {
				list.slots_[i] = uint64_t(fingerprint(hash)) << 32 | (position + 1);
				break;
			}
			const size_t other = static_cast<uint32_t>(slot) - 1;
			if (static_cast<uint32_t>(slot >> 32) == fingerprint(hash) && list.sameId(other, position)) {
				entry.idGroup = static_cast<uint32_t>(other);
				break;
			}
		}
	}
	interned_.clear();
	idHashes_.clear();
	idHashes_.shrink_to_fit();
	// Ownership leaves the builder and list_ is null from here on, so finish() has to be the last
	// call on it.
	return std::shared_ptr<const TrackList>(list_.release());
}
