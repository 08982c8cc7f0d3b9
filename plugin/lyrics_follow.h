#pragma once

#include "library/blocking_pool.h"
#include "library/lyrics.h"
#include "player/state_snapshot.h"

#include <chrono>
#include <memory>
#include <string>

// How the card shows lyrics ("lyrics": off, line, two_lines).
enum class LyricsMode
{
	Off,
	Line,
	TwoLines
};
LyricsMode parseLyricsMode(const char *text);

// The lyrics of the track a source plays, for its card and its automation outlets: asked for once per
// track from the module's cache (read on this source's file thread, never on the host's), followed
// each tick.
class LyricsFollower
{
public:
	// Video thread: the lyrics of the snapshot's track, or null (none, or not read yet).
	std::shared_ptr<const Lyrics> follow(const StateSnapshot &snap);

private:
	BlockingPool reader_{1};
	std::string path_;
	bool ready_ = false;
	std::shared_ptr<const Lyrics> lyrics_;
};

// The position to find the lyric line at, from one tick to the next. The player's clock follows the media
// child, which may step back a few hundredths of a second, and reads 0 (or its old place) from a seek
// until the child has reached the new one: a line never comes back, nor goes, for that. A track started
// again (another generation) is followed at once, a seek back once the clock has stayed back a moment.
class LyricClock
{
public:
	double at(const StateSnapshot &snap, double position);

private:
	std::string path_;
	uint64_t generation_ = 0;
	double at_ = 0;
	bool behind_ = false; // the clock reads earlier than at_ since behindSince_
	std::chrono::steady_clock::time_point behindSince_;
};

// The text of the synced line sung at `seconds`, and whether there is one (false before the first line,
// for unsynced lyrics, and without lyrics).
bool lyricLineAt(const Lyrics *lyrics, double seconds, std::string &text);
