#include "lyrics_follow.h"

#include "library/lyrics_cache.h"

#include <util/dstr.h>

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
	if (!ready_)
		lyrics_ = LyricsCache::shared().lookup(path_, ready_, reader_);
	return lyrics_;
}

bool lyricLineAt(const Lyrics *lyrics, double seconds, std::string &text)
{
	const int line = lyrics ? lyrics->lineAt(seconds) : -1;
	if (line < 0) {
		text.clear();
		return false;
	}
	text = lyrics->lines[static_cast<size_t>(line)].text;
	return true;
}
