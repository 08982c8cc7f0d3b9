#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A track's lyrics: synced (each line at the moment it is sung, in time order, a line repeated for each
// of its stamps) or unsynced (the lines as written).
struct LyricLine
{
	double time = 0; // seconds; 0 for unsynced lines
	std::string text;
};

struct Lyrics
{
	bool synced = false;
	std::vector<LyricLine> lines;

	// Synced: the line sung at `seconds` (the last whose time has come), or -1 before the first.
	int lineAt(double seconds) const;
};

// What a lyrics file or tag may hold: more is cut (a crafted file must not cost the host memory).
constexpr size_t kMaxLyricsBytes = 512 * 1024;
constexpr size_t kMaxLyricLines = 5000;
constexpr size_t kMaxLyricLineBytes = 1024;

// LRC text (already UTF-8): "[mm:ss.xx]" stamps, several on a line, "[offset:+/-ms]" (a positive offset
// shows the lines earlier), metadata tags such as "[ar:...]" left out, word stamps "<mm:ss.xx>" taken as
// part of their line. Text without any stamp gives its lines unsynced.
Lyrics parseLrc(std::string_view text);

// The lyrics of the audio file at a UTF-8 path: an .lrc file beside it with the same base name, else
// synced lyrics in its tags (ID3v2 SYLT), else unsynced ones (USLT, Vorbis and FLAC LYRICS or
// UNSYNCEDLYRICS, MP4 ©lyr; LRC stamps in them make them synced). Null when it has none. Reads files:
// never on a host thread. Never throws.
std::shared_ptr<const Lyrics> readLyrics(const std::string &audioPath);
