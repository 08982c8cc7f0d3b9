#pragma once

#include <string>
#include <vector>

// Playlist files given as playlist entries (.m3u, .m3u8, .pls): their items are expanded in place.

// True when the name's extension, ASCII-lower-cased, is ".m3u", ".m3u8" or ".pls".
bool isPlaylistFileName(const std::string &nameOrPath);

// The items of a playlist file's text, in order, as written: blank lines, comments and #EXT lines (M3U)
// and every line but FileN= (PLS, in N order) left out, a byte order mark and CR line ends dropped, and
// the text outside ASCII read as UTF-8, or as Latin-1 for an .m3u that is not valid UTF-8; text that
// begins with a UTF-16 byte order mark is read as UTF-16. URLs stay in: isPlaylistUrl tells them.
std::vector<std::string> parsePlaylistText(const std::string &bytes, const std::string &extension);

// True for an item that is a URL (a scheme followed by "://"), which a local library cannot play.
bool isPlaylistUrl(const std::string &item);

// An item resolved against the folder of the playlist that holds it (absolute items stay as they are).
// Windows-style items ("Album\track.mp3") are accepted on every platform.
std::string resolvePlaylistItem(const std::string &playlistPath, const std::string &item);

// The host of a UNC path ("\\host\share\...", "//host/share/...", "\\?\UNC\host\..."), lower-cased;
// "." for a device path ("\\.\..."); empty for a local path.
std::string uncHost(const std::string &path);

// Whether a playlist file may name this item: a local one, or one on the playlist file's own host.
bool sameHost(const std::string &playlistPath, const std::string &item);

// Reads a playlist file (at most kMaxPlaylistBytes); false when it cannot be read.
constexpr size_t kMaxPlaylistBytes = 16u << 20;
bool readPlaylistFile(const std::string &path, std::vector<std::string> &items);
