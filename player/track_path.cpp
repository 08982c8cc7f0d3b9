/*
 * Cuts a path down to its file name or stem and encodes it as a track id, byte by byte. The
 * returned views point into the caller's text, which must outlive them.
 */
#include "track_path.h"

#include <cstdint>

std::string_view fileNameOf(std::string_view path)
{
	const size_t slash = path.find_last_of("/\\");
	return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view stemOf(std::string_view name)
{
	const size_t dot = name.rfind('.');
	// A leading dot starts no extension: ".flac" stays whole, while "a.b.flac" gives "a.b".
	if (dot == std::string_view::npos || dot == 0)
		return name;
	return name.substr(0, dot);
}

std::string encodeTrackId(std::string_view path)
{
	static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
	std::string id;
	id.reserve((path.size() * 4 + 2) / 3);
	size_t i = 0;
	for (; i + 3 <= path.size(); i += 3) {
		const uint32_t v = uint32_t(uint8_t(path[i])) << 16 | uint32_t(uint8_t(path[i + 1])) << 8 |
				   uint32_t(uint8_t(path[i + 2]));
		id += alphabet[(v >> 18) & 63];
		id += alphabet[(v >> 12) & 63];
		id += alphabet[(v >> 6) & 63];
		id += alphabet[v & 63];
	}
	const size_t rest = path.size() - i;
	// One byte left over gives two characters, two bytes give three; the missing low bits are
	// zero.
	if (rest > 0) {
		uint32_t v = uint32_t(uint8_t(path[i])) << 16;
		if (rest == 2)
			v |= uint32_t(uint8_t(path[i + 1])) << 8;
		id += alphabet[(v >> 18) & 63];
		id += alphabet[(v >> 12) & 63];
		if (rest == 2)
			id += alphabet[(v >> 6) & 63];
	}
	return id;
}
