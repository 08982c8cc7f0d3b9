#pragma once

#include "now_playing.h"
#include "now_playing_files.h"

#include "plugin/lyrics_follow.h"

#include <memory>
#include <string>
#include <thread>

// One per source: the video tick notices when what the outlets show changed (track, play state, order)
// and hands that moment to a thread of the feed's own (there only while moments come), which sends the obs-websocket
// events and writes the now-playing files. No host thread waits for a file or a websocket client; only the latest
// moment waits to be handled.
class AutomationFeed
{
public:
	AutomationFeed();
	// Returns at once: a write held by a drive that stopped answering finishes on its own.
	~AutomationFeed();
	AutomationFeed(const AutomationFeed &) = delete;
	AutomationFeed &operator=(const AutomationFeed &) = delete;

	// Where the files go (empty: none are written) and the one-line template (any thread).
	void setFiles(const std::string &folder, const std::string &lineTemplate);
	// Video thread: whether this snapshot differs from the last one noticed in what the outlets show.
	bool changed(const StateSnapshot &state);
	// Video thread: whether the lyric line sung differs from the last one noticed.
	bool lyricChanged(bool has, const std::string &line);
	// Video thread: the position to find the lyric line at (lyrics_follow.h).
	double lyricClock(const StateSnapshot &state) { return lyricClock_.at(state, state.position); }
	// Video thread: the serial of the last request announced, and the one to announce up to.
	uint64_t announcedRequests() const { return announcedRequests_; }
	void announceRequestsUpTo(uint64_t serial) { announcedRequests_ = serial; }
	// Video thread: the moment to show; replaces one not yet handled (whose queued requests it takes over).
	void post(NowPlaying moment);

private:
	struct Shared;
	static void run(std::shared_ptr<Shared> shared);
	void startLocked(); // the thread, unless it runs (lock held)

	std::shared_ptr<Shared> shared_;
	// The last snapshot noticed (video thread only).
	bool noticedAny_ = false;
	StateSnapshot noticed_;
	bool noticedLyric_ = false;
	std::string noticedLine_;
	LyricClock lyricClock_;
	uint64_t announcedRequests_ = 0;
};
