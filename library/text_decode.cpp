/*
 * Picks a decoding from the leading bytes, byte order marks first, and turns to Latin-1 only when
 * no mark matched and the caller allows it.
 */
#include "text_decode.h"

#include "player/utf8.h"

#include <cstdint>

namespace {

std::string latin1ToUtf8(const std::string &bytes)
{
	std::string out;
	out.reserve(bytes.size() + bytes.size() / 4);
	for (unsigned char c : bytes) {
		if (c < 0x80) {
			out += static_cast<char>(c);
		} else {
			// Latin-1 codes equal the Unicode ones, so two bytes are enough: 0xE9 becomes 0xC3
			// 0xA9.
			out += static_cast<char>(0xC0 | (c >> 6));
			out += static_cast<char>(0x80 | (c & 0x3F));
		}
	}
	return out;
}

// UTF-16 after its byte order mark; a lone surrogate becomes U+FFFD, an odd last byte is dropped.
std::string utf16ToUtf8(const std::string &bytes, bool bigEndian)
{
	std::string out;
	out.reserve(bytes.size() / 2);
	auto unit = [&](size_t i) {
		const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
		return bigEndian ? static_cast<uint32_t>((a << 8) | b) : static_cast<uint32_t>((b << 8) | a);
	};
	for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
		uint32_t c = unit(i);
		if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
			const uint32_t low = unit(i + 2);
			if (low >= 0xDC00 && low <= 0xDFFF) {
				// The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
				c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
				i += 2;
			}
		}
		// Joined pairs are above 0xFFFF by now, so whatever is still in this range stands alone.
		if (c >= 0xD800 && c <= 0xDFFF)
			c = 0xFFFD;
		appendUtf8(out, c);
	}
	return out;
}

} // namespace

std::string decodeText(const std::string &bytes, bool latin1Fallback)
{
	// Input shorter than a mark compares unequal, so bytes[0] is read only where it exists.
	if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0)
		return utf16ToUtf8(bytes, bytes[0] == '\xFE');
	if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
		return bytes.substr(3);
	if (latin1Fallback && validUtf8(bytes) != bytes)
		return latin1ToUtf8(bytes);
	return bytes;
}
