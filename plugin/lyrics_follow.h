#pragma once

#include "library/blocking_pool.h"
#include "library/lyrics.h"
#include "player/state_snapshot.h"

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

// The text of the synced line sung at `seconds`, and whether there is one (false before the first line,
// for unsynced lyrics, and without lyrics).
bool lyricLineAt(const Lyrics *lyrics, double seconds, std::string &text);
