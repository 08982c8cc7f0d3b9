/*
 * Keeps recently used lyrics in a list guarded by one mutex, with the file reads done outside the
 * lock. lookup answers from the list, and on a miss stores a pending entry before it queues the
 * read, so later asks find that entry instead of queuing another. load compares file stamps and
 * reads on the calling thread when they differ.
 */
#include "lyrics_cache.h"

#include "audio_files.h"

namespace {

FileStamp lrcStampOf(const std::string &audioPath)
{
	const std::string base = audioPath.substr(0, audioPath.size() - fileExtension(audioPath).size());
	FileStamp stamp = stampOf(base + ".lrc");
	return stamp.valid ? stamp : stampOf(base + ".LRC");
}

// Both missing counts as unchanged.
bool same(const FileStamp &a, const FileStamp &b)
{
	return a.valid == b.valid && (!a.valid || a == b);
}

} // namespace

LyricsCache &LyricsCache::shared()
{
	static LyricsCache cache;
	return cache;
}

LyricsCache::Entry *LyricsCache::State::findLocked(const std::string &path)
{
	for (auto it = entries.begin(); it != entries.end(); ++it) {
		if (it->path == path) {
			// splice moves the node without copying it. The pointer returned holds only while the
			// mutex is held, since a later store may evict the entry.
			entries.splice(entries.begin(), entries, it);
			return &entries.front();
		}
	}
	return nullptr;
}

void LyricsCache::State::storeLocked(Entry entry)
{
	if (Entry *found = findLocked(entry.path)) {
		*found = std::move(entry);
		return;
	}
	entries.push_front(std::move(entry));
	if (entries.size() > kTracks)
		entries.pop_back();
}

LyricsCache::Entry LyricsCache::read(const std::string &path)
{
	Entry entry;
	entry.path = path;
	// Stamps are taken before the contents, so a change during the read leaves an older stamp and
	// the next load reads again.
	entry.audio = stampOf(path);
	entry.lrc = lrcStampOf(path);
	entry.lyrics = readLyrics(path);
	entry.ready = true;
	return entry;
}

std::shared_ptr<const Lyrics> LyricsCache::lookup(const std::string &audioPath, bool &ready, BlockingPool &reader)
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	if (Entry *found = state_->findLocked(audioPath)) {
		ready = found->ready;
		return found->lyrics;
	}
	ready = false;
	Entry pending;
	pending.path = audioPath;
	state_->storeLocked(std::move(pending));
	std::shared_ptr<State> state = state_;
	// submit runs under the lock and the job takes the same mutex, so the job must not run inside
	// submit.
	const bool queued = reader.submit([state, audioPath] {
		Entry entry = read(audioPath);
		std::lock_guard<std::mutex> lock(state->mutex);
		state->storeLocked(std::move(entry));
	});
	// The lock is still held, so the front is the pending entry; left there, it would never become
	// ready through lookup.
	if (!queued)
		state_->entries.pop_front(); // asked again next time
	return nullptr;
}

std::shared_ptr<const Lyrics> LyricsCache::load(const std::string &audioPath)
{
	const FileStamp audio = stampOf(audioPath), lrc = lrcStampOf(audioPath);
	{
		std::lock_guard<std::mutex> lock(state_->mutex);
		Entry *found = state_->findLocked(audioPath);
		if (found && found->ready && same(found->audio, audio) && same(found->lrc, lrc))
			return found->lyrics;
	}
	Entry entry = read(audioPath);
	std::shared_ptr<const Lyrics> lyrics = entry.lyrics;
	std::lock_guard<std::mutex> lock(state_->mutex);
	state_->storeLocked(std::move(entry));
	return lyrics;
}
