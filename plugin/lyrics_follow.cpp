/*
 * Turns a player snapshot into lyric text: the follower keeps one track's lyrics, the clock
 * steadies the position, and the line lookup picks the text.
 */
#include "lyrics_follow.h"

#include "library/lyrics_cache.h"

#include <util/dstr.h>

#include <chrono>

LyricsMode parseLyricsMode(const char *text)
{
	if (text && astrcmpi(text, "line") == 0)
		return LyricsMode::Line;
	if (text && astrcmpi(text, "two_lines") == 0)
		return LyricsMode::TwoLines;
	return LyricsMode::Off;
}

std::shared_ptr<const Lyrics> LyricsFollower::follow(const StateSnapshot &snap)
{
	if (!snap.hasTrack) {
		path_.clear();
		lyrics_.reset();
		ready_ = false;
		return nullptr;
	}
	if (snap.track.path != path_) {
		path_ = snap.track.path;
		lyrics_.reset();
		ready_ = false;
	}
	// Asked again at each call until ready_ is set; from then on a null result stands too.
	if (!ready_)
		lyrics_ = LyricsCache::shared().lookup(path_, ready_, reader_);
	return lyrics_;
}

double LyricClock::at(const StateSnapshot &snap, double position)
{
	constexpr double kJitter = 0.3;                   // seconds
	constexpr std::chrono::milliseconds kSettle{250}; // a step back held this long is a seek back
	const auto now = std::chrono::steady_clock::now();
	const bool same = snap.hasTrack && snap.track.path == path_ && snap.startGeneration == generation_;
	if (same && snap.playing && position < at_) {
		// With at_ at 42.0, a position of 41.8 gives 42.0 however long it lasts; 41.0 is followed
		// after 250 ms.
		if (snap.position == 0 || at_ - position < kJitter)
			return at_;
		if (!behind_) {
			behind_ = true;
			behindSince_ = now;
		}
		if (now - behindSince_ < kSettle)
			return at_;
	}
	// A pause, another track or reaching at_ again also ends the wait, so the next step back is
	// timed afresh.
	behind_ = false;
	path_ = snap.hasTrack ? snap.track.path : std::string();
	generation_ = snap.startGeneration;
	at_ = position;
	return position;
}

bool lyricLineAt(const Lyrics *lyrics, double seconds, std::string &text)
{
	const int line = lyrics ? lyrics->lineAt(seconds) : -1;
	if (line < 0) {
		// Cleared so that a reused string does not keep the previous line.
		text.clear();
		return false;
	}
	text = lyrics->lines[static_cast<size_t>(line)].text;
	return true;
}
