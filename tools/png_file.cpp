/*
 * Encodes RGBA pixels as a PNG without a compression library: the rows go into a zlib stream of
 * stored blocks, which is wrapped in chunks carrying a length and a checksum. The whole file is
 * built in memory and written at once.
 */
#include "png_file.h"

#include <fstream>
#include <vector>

namespace {

uint32_t crc32(const uint8_t *data, size_t size, uint32_t crc = 0)
{
	static uint32_t table[256];
	static bool ready = false;
	if (!ready) {
		for (uint32_t n = 0; n < 256; n++) {
			uint32_t c = n;
			for (int k = 0; k < 8; k++)
				c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
			table[n] = c;
		}
		ready = true;
	}
	// Inverting here and on return lets one call's result be passed as `crc` to continue over more
	// data.
	crc = ~crc;
	for (size_t i = 0; i < size; i++)
		crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
	return ~crc;
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
	// Highest byte first, as PNG and the zlib checksum need: 0x01020304 becomes 01 02 03 04.
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back(static_cast<uint8_t>(v >> shift));
}

void chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data)
{
	// The length counts the data alone, while the checksum below also covers the four type bytes.
	put32(out, static_cast<uint32_t>(data.size()));
	std::vector<uint8_t> body(type, type + 4);
	body.insert(body.end(), data.begin(), data.end());
	out.insert(out.end(), body.begin(), body.end());
	put32(out, crc32(body.data(), body.size()));
}

} // namespace

bool writePng(const std::string &path, const uint8_t *rgba, uint32_t width, uint32_t height, uint32_t stride)
{
	std::vector<uint8_t> raw; // each row: filter 0, then its pixels
	raw.reserve((width * 4 + 1) * height);
	for (uint32_t y = 0; y < height; y++) {
		raw.push_back(0);
		// `stride` is in bytes and may exceed width * 4; the padding is left out.
		raw.insert(raw.end(), rgba + y * stride, rgba + y * stride + width * 4);
	}
	std::vector<uint8_t> z = {0x78, 0x01}; // zlib, no compression
	// Adler-32 of the uncompressed bytes, filter bytes included.
	uint32_t a = 1, b = 0;
	for (uint8_t byte : raw) {
		a = (a + byte) % 65521;
		b = (b + a) % 65521;
	}
	// A stored block holds at most 65535 bytes, so 70000 become blocks of 65535 and 4465, the
	// second marked last. `at == 0` gives empty input one final block.
	for (size_t at = 0; at < raw.size() || at == 0;) {
		const size_t n = std::min<size_t>(65535, raw.size() - at);
		const bool last = at + n >= raw.size();
		z.push_back(last ? 1 : 0);
		z.push_back(static_cast<uint8_t>(n));
		z.push_back(static_cast<uint8_t>(n >> 8));
		// The length is repeated inverted, low byte first like the length itself.
		z.push_back(static_cast<uint8_t>(~n));
		z.push_back(static_cast<uint8_t>(~n >> 8));
		z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
		at += n;
		if (last)
			break;
	}
	put32(z, (b << 16) | a);

	std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
	std::vector<uint8_t> header;
	put32(header, width);
	put32(header, height);
	header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA
	chunk(png, "IHDR", header);
	chunk(png, "IDAT", z);
	chunk(png, "IEND", {});
	std::ofstream out(path, std::ios::binary);
	out.write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
	return static_cast<bool>(out);
}
