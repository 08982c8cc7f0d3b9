#pragma once

#include <cstdint>
#include <string_view>

// What a Range header asks of a file of a given size, after RFC 9110: one byte range is honoured, with
// its end clamped to the file; a range that starts beyond the file is unsatisfiable (416); anything else
// - no header, another unit, a malformed or reversed range, several ranges - is answered with the whole
// file, so an answer never holds more bytes than the file.
struct ByteRange
{
	enum Kind
	{
		Whole,
		Partial,
		Unsatisfiable
	};
	Kind kind = Whole;
	uint64_t first = 0;  // Partial: the first byte
	uint64_t length = 0; // Partial: how many bytes, at least 1
};

ByteRange resolveByteRange(std::string_view header, uint64_t size);
