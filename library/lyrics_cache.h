#pragma once

#include "blocking_pool.h"
#include "lyrics.h"
#include "platform.h"

#include <list>
#include <memory>
#include <mutex>
#include <string>

// The lyrics of the tracks lately asked for, for the whole module (the card, the files, the server ask
// for the same track): read once, on a file thread of whoever asks first (a track's .lrc or tags may lie
// on a drive that does not answer), kept for the most recent tracks.
class LyricsCache
{
public:
	static LyricsCache &shared();

	// Never blocks (host threads ask every frame): the lyrics when they are in (null when the track has
	// none), ready false while they are being read; the first ask starts the read on `reader`.
	std::shared_ptr<const Lyrics> lookup(const std::string &audioPath, bool &ready, BlockingPool &reader);

	// Blocks (a file thread's): read again when the audio file or its .lrc changed since, else as cached.
	std::shared_ptr<const Lyrics> load(const std::string &audioPath);

	static constexpr size_t kTracks = 64;

private:
	struct Entry
	{
		std::string path;
		bool ready = false;
		std::shared_ptr<const Lyrics> lyrics;
		FileStamp audio, lrc; // of what was read
	};
	// Shared with the reads, which may outlive whoever asked.
	struct State
	{
		std::mutex mutex;
		std::list<Entry> entries;                   // most recent first
		Entry *findLocked(const std::string &path); // moves it to the front
		void storeLocked(Entry entry);
	};
	static Entry read(const std::string &path);

	std::shared_ptr<State> state_ = std::make_shared<State>();
};
