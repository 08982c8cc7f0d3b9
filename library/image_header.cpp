/*
 * Finds a picture's pixel size by matching the leading bytes against known signatures and reading
 * the size fields that follow. Most of these sit at fixed offsets, but a JPEG has to be walked
 * segment by segment until a frame header turns up. Size checks ahead of the reads keep them
 * inside the buffer, and the cover check applies the limits to the result.
 */
#include "image_header.h"

#include <cstring>

namespace {

uint32_t be16(const unsigned char *p)
{
	return (uint32_t(p[0]) << 8) | p[1];
}
uint32_t be32(const unsigned char *p)
{
	return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t le16(const unsigned char *p)
{
	return p[0] | (uint32_t(p[1]) << 8);
}
uint32_t le24(const unsigned char *p)
{
	return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}
uint32_t le32(const unsigned char *p)
{
	return le24(p) | (uint32_t(p[3]) << 24);
}

bool jpegDimensions(const unsigned char *data, size_t size, uint32_t &width, uint32_t &height)
{
	size_t at = 2;
	while (at + 4 <= size) {
		if (data[at] != 0xFF)
			return false;
		const unsigned char marker = data[at + 1];
		if (marker == 0xFF) { // fill byte
			at++;
			continue;
		}
		if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
			at += 2; // no length
			continue;
		}
		const size_t length = be16(data + at + 2);
		if (length < 2)
			return false;
		// Start of frame, of any coding but the tables that share the range (DHT, JPG, DAC).
		if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
			// Marker, length and precision take five bytes; height and width, two each, end at
			// nine.
			if (at + 9 > size)
				return false;
			height = be16(data + at + 5);
			width = be16(data + at + 7);
			return true;
		}
		if (marker == 0xD9 || marker == 0xDA)
			return false; // the image data began with no frame header
		// The length counts its own two bytes but not the marker: after a segment at 20 with
		// length 16, the next marker is at 38.
		at += 2 + length;
	}
	return false;
}

bool webpDimensions(const unsigned char *data, size_t size, uint32_t &width, uint32_t &height)
{
	if (size < 30)
		return false;
	// Skips the RIFF header. The furthest read below ends at chunk + 18, which is byte 30, hence
	// the size check above.
	const unsigned char *chunk = data + 12;
	if (std::memcmp(chunk, "VP8 ", 4) == 0) {
		// Fourteen bits hold the size; the upper two are a scaling hint.
		width = le16(chunk + 14) & 0x3FFF;
		height = le16(chunk + 16) & 0x3FFF;
		return true;
	}
	if (std::memcmp(chunk, "VP8L", 4) == 0) {
		const uint32_t bits = le32(chunk + 9);
		// Both sides are stored less one, in 14 bits each: 799 means 800.
		width = (bits & 0x3FFF) + 1;
		height = ((bits >> 14) & 0x3FFF) + 1;
		return true;
	}
	if (std::memcmp(chunk, "VP8X", 4) == 0) {
		width = le24(chunk + 12) + 1;
		height = le24(chunk + 15) + 1;
		return true;
	}
	return false;
}

} // namespace

bool imageDimensions(const unsigned char *data, size_t size, uint32_t &width, uint32_t &height)
{
	// Cleared first, so a false answer leaves both at zero.
	width = height = 0;
	if (size >= 24 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(data + 12, "IHDR", 4) == 0) {
		width = be32(data + 16);
		height = be32(data + 20);
		return true;
	}
	if (size >= 4 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
		return jpegDimensions(data, size, width, height);
	if (size >= 10 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0)) {
		width = le16(data + 6);
		height = le16(data + 8);
		return true;
	}
	if (size >= 16 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
		return webpDimensions(data, size, width, height);
	if (size >= 26 && data[0] == 'B' && data[1] == 'M') {
		const uint32_t header = le32(data + 14);
		if (header == 12) { // OS/2 core header
			width = le16(data + 18);
			height = le16(data + 20);
			return true;
		}
		if (header < 40)
			return false;
		const int32_t w = static_cast<int32_t>(le32(data + 18));
		const int32_t h = static_cast<int32_t>(le32(data + 22));
		// Widened before negating, since -2147483648 has no positive counterpart in 32 signed
		// bits.
		width = static_cast<uint32_t>(w < 0 ? -static_cast<int64_t>(w) : w);
		height = static_cast<uint32_t>(h < 0 ? -static_cast<int64_t>(h) : h); // negative: rows top down
		return true;
	}
	return false;
}

bool coverSizeAcceptable(const unsigned char *data, size_t size)
{
	uint32_t width = 0, height = 0;
	if (size > kMaxCoverBytes || !imageDimensions(data, size, width, height))
		return false;
	// The pixel limit is needed beside the side limit: 8192 by 8192 passes the sides but makes
	// 67,108,864 pixels.
	return width > 0 && height > 0 && width <= kMaxCoverSide && height <= kMaxCoverSide &&
	       static_cast<uint64_t>(width) * height <= kMaxCoverPixels;
}
