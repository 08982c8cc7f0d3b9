/*
 * Checks, cuts, writes and reads UTF-8 held in byte strings. validUtf8 walks its input by
 * sequenceLength, which either accepts one sequence or says how many bytes a single replacement
 * stands for, so each step moves on by at least one byte. appendUtf8 and codePointAt check
 * nothing: they rely on a code point in range and on text that is already valid.
 */
#include "utf8.h"

#include <cstdint>

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// The length of the well-formed sequence at text[i], or 0 when the bytes there are ill-formed; then
// `skip` is the length of the maximal subpart to replace (at least 1).
size_t sequenceLength(std::string_view text, size_t i, size_t &skip)
{
	const uint8_t b0 = static_cast<uint8_t>(text[i]);
	skip = 1;
	size_t need;
	uint8_t low = 0x80, high = 0xBF; // the allowed range of the second byte
	if (b0 < 0x80)
		return 1;
	// C0 and C1 could only begin overlong forms of ASCII, so they fall through to the ill-formed
	// case.
	if (b0 >= 0xC2 && b0 <= 0xDF) {
		need = 2;
	} else if (b0 >= 0xE0 && b0 <= 0xEF) {
		need = 3;
		if (b0 == 0xE0)
			low = 0xA0; // no overlong forms
		else if (b0 == 0xED)
			high = 0x9F; // no surrogates
	} else if (b0 >= 0xF0 && b0 <= 0xF4) {
		need = 4;
		if (b0 == 0xF0)
			low = 0x90;
		else if (b0 == 0xF4)
			high = 0x8F; // nothing past U+10FFFF
	} else {
		return 0;
	}
	for (size_t k = 1; k < need; k++) {
		if (i + k >= text.size())
			return 0;
		const uint8_t b = static_cast<uint8_t>(text[i + k]);
		const uint8_t lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
		if (b < lo || b > hi)
			return 0;
		// The bytes up to here fit, so they share one replacement if a later one does not: E2 82
		// 41 fails at 41 with skip 2, giving one U+FFFD and then a plain A.
		skip = k + 1;
	}
	return need;
}

} // namespace

std::string validUtf8(std::string_view text)
{
	std::string out;
	out.reserve(text.size());
	size_t i = 0;
	while (i < text.size()) {
		size_t skip;
		const size_t n = sequenceLength(text, i, skip);
		if (n > 0) {
			out.append(text.data() + i, n);
			i += n;
		} else {
			out += kReplacement;
			i += skip;
		}
	}
	return out;
}

size_t utf8PrefixLength(std::string_view text, size_t maxBytes)
{
	if (text.size() <= maxBytes)
		return text.size();
	size_t end = maxBytes;
	// text[end] is the first byte left out; while it is a continuation byte, the cut is inside a
	// sequence. With 61 C3 A9 and maxBytes 2, end goes from 2 to 1.
	while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
		end--;
	return end;
}

std::string utf8Prefix(std::string_view text, size_t maxBytes)
{
	return std::string(text.substr(0, utf8PrefixLength(text, maxBytes)));
}

void appendUtf8(std::string &out, uint32_t c)
{
	if (c < 0x80) {
		out += static_cast<char>(c);
	} else if (c < 0x800) {
		out += static_cast<char>(0xC0 | (c >> 6));
		out += static_cast<char>(0x80 | (c & 0x3F));
	} else if (c < 0x10000) {
		out += static_cast<char>(0xE0 | (c >> 12));
		out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
		out += static_cast<char>(0x80 | (c & 0x3F));
	} else {
		out += static_cast<char>(0xF0 | (c >> 18));
		out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
		out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
		out += static_cast<char>(0x80 | (c & 0x3F));
	}
}

uint32_t codePointAt(std::string_view text, size_t i, size_t &length)
{
	// i must be at a lead byte with its whole sequence present, since no bound is checked. C3 A9
	// gives 0x03 << 6 | 0x29 = 0xE9.
	const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i + k])); };
	const uint32_t lead = b(0);
	if (lead < 0x80) {
		length = 1;
		return lead;
	}
	if (lead < 0xE0) {
		length = 2;
		return (lead & 0x1Fu) << 6 | (b(1) & 0x3Fu);
	}
	if (lead < 0xF0) {
		length = 3;
		return (lead & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
	}
	length = 4;
	return (lead & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
}
