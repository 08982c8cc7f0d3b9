// Files a downloaded library may hold, crafted or damaged: what they claim never decides what we allocate,
// how much text goes on, or how large a picture is decoded.

#include "library/image_header.h"
#include "library/open_file.h"
#include "library/scanner.h"
#include "library/tag_reader.h"
#include "library/tag_stream.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using fixtures::TempDir;
using fixtures::u8;
namespace fs = std::filesystem;

namespace {

void writeBytes(const fs::path &path, const std::string &bytes)
{
	std::ofstream out(path, std::ios::binary);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string be32(uint32_t v)
{
	return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
		static_cast<char>(v)};
}

std::string box(const char *type, const std::string &body)
{
	return be32(static_cast<uint32_t>(8 + body.size())) + type + body;
}

// An M4A whose one tag item claims 0xFFFFFFF0 bytes: 121 bytes in all.
std::string craftedM4a()
{
	const std::string item = be32(0xFFFFFFF0u) +
				 "\xA9"
				 "ART" +
				 std::string(9, 'x');
	const std::string ilst = box("ilst", item);
	const std::string meta = box("meta", std::string(4, '\0') + box("hdlr", std::string(25, '\0')) + ilst);
	return box("ftyp", "M4A " + std::string(4, '\0') + "M4A isom") + box("moov", box("udta", meta));
}

// An MP3 whose ID3v2 tag claims the most a tag can (256 MB): 42 bytes in all.
std::string craftedMp3()
{
	return std::string("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10) + "TPE1" + std::string("\x0F\xFF\xFF\xF0\0\0", 6) +
	       std::string(22, 'a');
}

#ifndef _WIN32
// The peak resident size of this process from now on: the kernel's mark is reset first.
long peakKb()
{
	std::ifstream in("/proc/self/status");
	std::string line;
	while (std::getline(in, line))
		if (line.rfind("VmHWM:", 0) == 0)
			return std::stol(line.substr(6));
	return -1;
}
void resetPeak()
{
	std::ofstream("/proc/self/clear_refs") << "5";
}
#endif

} // namespace

TEST(HostileFiles, TagReadsAllocateNoMoreThanTheFileHolds)
{
	TempDir dir;
	const struct
	{
		const char *name;
		std::string bytes;
	} cases[] = {{"claims 4 GB.m4a", craftedM4a()}, {"claims 256 MB.mp3", craftedMp3()}};
	for (const auto &c : cases) {
		const fs::path file = dir.path() / c.name;
		writeBytes(file, c.bytes);
		OpenedFile opened;
		ASSERT_TRUE(opened.open(u8(file)));
		TagStream stream(opened);
		stream.seek(8);
		EXPECT_EQ(stream.readBlock(0xFFFFFFF0ul).size(), c.bytes.size() - 8) << c.name;
		EXPECT_TRUE(stream.readBlock(100).isEmpty()) << c.name;
#ifndef _WIN32
		resetPeak();
		const long before = peakKb();
		const TrackTags tags = readTrackTags(opened, fs::path(c.name).extension().string());
		EXPECT_LT(peakKb() - before, 100 * 1024) << c.name;
#endif
	}
}

// A tag of a megabyte reaches the library as a few KiB, cut on a character boundary.
TEST(HostileFiles, TagTextIsCapped)
{
	TempDir dir;
	const fs::path file = dir.path() / "long.mp3";
	fixtures::makeAudio(file);
	std::string rest;
	{
		std::ifstream in(file, std::ios::binary);
		rest.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}
	std::string text = "\xC3\xA9";
	while (text.size() < (1u << 20))
		text += "\xE2\x82\xAC"; // three bytes each: a cut at 4096 would land inside one
	const std::string frame = "TPE1" + be32(static_cast<uint32_t>(1 + text.size())) + std::string(2, '\0') +
				  std::string(1, '\x03') + text;
	const uint32_t n = static_cast<uint32_t>(frame.size());
	const std::string size = {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
				  static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
	writeBytes(file, std::string("ID3\x03\x00\x00", 6) + size + frame + rest);

	TagCache cache;
	std::atomic<bool> cancel{false};
	ScanProgress progress;
	PlaylistScanner scanner(cache, cancel, progress);
	const auto tracks = scanner.scan({u8(file)});
	ASSERT_EQ(tracks->size(), 1u);
	const std::string artist = tracks->track(0).artist;
	EXPECT_LE(artist.size(), kMaxTagTextBytes);
	EXPECT_GT(artist.size(), kMaxTagTextBytes - 4);
	EXPECT_EQ(artist.compare(0, 2, "\xC3\xA9"), 0);
	EXPECT_EQ((artist.size() - 2) % 3, 0u) << "cut inside a character";
}

TEST(HostileFiles, PictureSizesFromTheirHeaders)
{
	auto bytes = [](std::initializer_list<int> list) {
		std::string s;
		for (int b : list)
			s += static_cast<char>(b);
		return s;
	};
	auto png = [&](uint32_t w, uint32_t h) {
		return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
		       bytes({8, 6, 0, 0, 0});
	};
	// A JPEG with an APP1 segment before its frame header, as cameras write them.
	const std::string jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x06}) + "Exif" +
				 bytes({0xFF, 0xC2, 0x00, 0x11, 0x08, 0x02, 0x58, 0x03, 0x20, 0x03});
	const struct
	{
		const char *name;
		std::string data;
		bool known;
		uint32_t width, height;
		bool acceptable;
	} cases[] = {
		{"png", png(600, 400), true, 600, 400, true},
		{"png 16000 square", png(16000, 16000), true, 16000, 16000, false},
		{"png 8000 x 8000 (64 MP)", png(8000, 8000), true, 8000, 8000, false},
		{"progressive jpeg", jpeg, true, 800, 600, true},
		{"gif", std::string("GIF89a") + bytes({0x40, 0x01, 0xF0, 0x00}), true, 320, 240, true},
		{"bmp top-down",
		 std::string("BM") + std::string(12, '\0') + bytes({40, 0, 0, 0, 100, 0, 0, 0, 0x38, 0xFF, 0xFF, 0xFF}),
		 true, 100, 200, true},
		{"webp lossy",
		 std::string("RIFF") + std::string(4, '\0') + "WEBPVP8 " + std::string(4, '\0') +
			 bytes({0, 0, 0, 0x9D, 0x01, 0x2A, 0x80, 0x02, 0xE0, 0x01}) + std::string(4, '\0'),
		 true, 640, 480, true},
		{"webp extended",
		 std::string("RIFF") + std::string(4, '\0') + "WEBPVP8X" + std::string(8, '\0') +
			 bytes({0x3F, 0x1F, 0x00, 0x3F, 0x1F, 0x00}) + std::string(4, '\0'),
		 true, 8000, 8000, false},
		{"jpeg cut short", jpeg.substr(0, 12), false, 0, 0, false},
		{"text", "not a picture at all", false, 0, 0, false},
		{"png of no pixels", png(0, 10), true, 0, 10, false},
	};
	for (const auto &c : cases) {
		uint32_t w = 0, h = 0;
		const auto *data = reinterpret_cast<const unsigned char *>(c.data.data());
		EXPECT_EQ(imageDimensions(data, c.data.size(), w, h), c.known) << c.name;
		if (c.known) {
			EXPECT_EQ(w, c.width) << c.name;
			EXPECT_EQ(h, c.height) << c.name;
		}
		EXPECT_EQ(coverSizeAcceptable(data, c.data.size()), c.acceptable) << c.name;
	}
}
