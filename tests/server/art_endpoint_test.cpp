// GET /art/<id>: a track's folder cover, else the picture in its tags, over real HTTP.

#include "player/track_path.h"
#include "library/embedded_art.h"
#include "library/track_metadata.h"
#include "server_fixture.h"
#include "support/library_reads.h"
#include "support/sockets.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>

#include <fstream>

namespace {

// Picture bytes that say what they are by their first bytes, as real images do.
std::string png(size_t size = 600)
{
	// The eight bytes of the PNG signature come first. The filler depends on its position,
	// starting with 'i' at offset 8, so lost or shifted bytes show when bodies are compared. A
	// size below 8 still gives the whole signature.
	std::string bytes = "\x89PNG\r\n\x1A\n";
	while (bytes.size() < size)
		bytes += static_cast<char>('a' + bytes.size() % 26);
	return bytes;
}

std::string jpeg(size_t size = 500)
{
	// The JPEG marker bytes, then upper-case filler, so this never equals a png() of the same
	// size.
	std::string bytes = "\xFF\xD8\xFF\xE0";
	while (bytes.size() < size)
		bytes += static_cast<char>('A' + bytes.size() % 26);
	return bytes;
}

TagLib::ByteVector vector(const std::string &bytes)
{
	return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// The caller gets a raw pointer and hands it to addPicture(), which takes ownership. A picture
// that is not added would leak.
TagLib::FLAC::Picture *flacPicture(const std::string &bytes, const char *mime,
				   TagLib::FLAC::Picture::Type type = TagLib::FLAC::Picture::FrontCover)
{
	auto *picture = new TagLib::FLAC::Picture;
	picture->setType(type);
	picture->setMimeType(mime);
	picture->setData(vector(bytes));
	return picture;
}

// Opens the file, appends one picture frame and saves, so repeated calls add up and the frames
// keep the order of the calls.
void addApic(const std::filesystem::path &path, const std::string &bytes, const char *mime,
	     TagLib::ID3v2::AttachedPictureFrame::Type type)
{
	TagLib::MPEG::File file(path.c_str());
	auto *frame = new TagLib::ID3v2::AttachedPictureFrame;
	frame->setMimeType(mime);
	frame->setType(type);
	frame->setPicture(vector(bytes));
	// Passing true creates the ID3v2 tag if the file has none, so the result is not null. The tag
	// takes ownership of the frame and frees it.
	file.ID3v2Tag(true)->addFrame(frame);
	file.save();
}

} // namespace

class ArtEndpoint : public ServerTest
{
protected:
	// The id is the encoded full path in UTF-8, so the file must have been loaded under that same
	// path to be found.
	httplib::Result art(const std::string &relative)
	{
		return client->Get("/art/" + encodeTrackId(fixtures::u8(root / relative)));
	}
};

TEST_F(ArtEndpoint, PicturesInEachKindOfTag)
{
	const std::string front = png(), back = jpeg();
	fixtures::makeAudio(root / "Singles/a.mp3");
	// The back cover goes in first and has other bytes and another type, so taking the first
	// picture would fail both the type and the body check.
	addApic(root / "Singles/a.mp3", back, "image/jpeg", TagLib::ID3v2::AttachedPictureFrame::BackCover);
	addApic(root / "Singles/a.mp3", front, "image/png", TagLib::ID3v2::AttachedPictureFrame::FrontCover);

	fixtures::makeAudio(root / "Singles/b.flac");
	{
		// The block closes the file before loadFiles() reads it, and save() is what writes the
		// picture to disk.
		TagLib::FLAC::File file((root / "Singles/b.flac").c_str());
		file.addPicture(flacPicture(front, "image/png"));
		file.save();
	}
	fixtures::makeAudio(root / "Singles/c.m4a");
	{
		TagLib::MP4::File file((root / "Singles/c.m4a").c_str());
		TagLib::MP4::CoverArtList list;
		// An MP4 cover carries an image format but no front or back kind, so a single picture is
		// enough for this case.
		list.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, vector(back)));
		file.tag()->setItem("covr", list);
		file.save();
	}
	fixtures::makeAudio(root / "Singles/d.ogg");
	{
		TagLib::Ogg::Vorbis::File file((root / "Singles/d.ogg").c_str());
		// The artist picture is added before the front cover, so here too the order alone would
		// pick the wrong one.
		file.tag()->addPicture(flacPicture(back, "image/jpeg", TagLib::FLAC::Picture::Artist));
		file.tag()->addPicture(flacPicture(front, "image/png"));
		file.save();
	}
	fixtures::makeAudio(root / "Singles/e.opus");
	{
		TagLib::Ogg::Opus::File file((root / "Singles/e.opus").c_str());
		// The empty MIME type leaves the signature in the bytes as the one source for the
		// Content-Type.
		file.tag()->addPicture(flacPicture(front, ""));
		file.save();
	}
	fixtures::makeAudio(root / "Singles/f.mp3"); // its tag says JPEG, its bytes are PNG
	addApic(root / "Singles/f.mp3", front, "image/jpeg", TagLib::ID3v2::AttachedPictureFrame::Other);
	loadFiles({"Singles/a.mp3", "Singles/b.flac", "Singles/c.m4a", "Singles/d.ogg", "Singles/e.opus",
		   "Singles/f.mp3"});

	const struct
	{
		const char *file;
		std::string bytes;
		const char *type;
	} cases[] = {
		{"Singles/a.mp3", front, "image/png"},  // the front cover, not the first picture
		{"Singles/b.flac", front, "image/png"}, // a FLAC PICTURE block
		{"Singles/c.m4a", back, "image/jpeg"},  // MP4 covr
		{"Singles/d.ogg", front, "image/png"},  // METADATA_BLOCK_PICTURE, the front one
		{"Singles/e.opus", front, "image/png"}, // no type in the tag: from the bytes
		{"Singles/f.mp3", front, "image/png"},  // a wrong type in the tag: from the bytes
	};
	// The body is compared in full, so the picture must arrive without the tag's own framing
	// around it.
	for (const auto &c : cases) {
		auto res = art(c.file);
		ASSERT_TRUE(res) << c.file;
		EXPECT_EQ(res->status, 200) << c.file;
		EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.file;
		EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << c.file;
		EXPECT_EQ(res->body, c.bytes) << c.file;
	}
}

TEST_F(ArtEndpoint, TheFolderCoverComesFirstAndNoPictureIsNotFound)
{
	fixtures::makeAudio(root / "Album/a.mp3");
	// The picture in the tag is a 600-byte PNG and the folder cover a 300-byte JPEG, so the body
	// tells which of the two was served.
	addApic(root / "Album/a.mp3", png(), "image/png", TagLib::ID3v2::AttachedPictureFrame::FrontCover);
	fixtures::writeText(root / "Album/cover.jpg", jpeg(300));
	// This file sits in a folder without a cover and gets no picture, so both places to look come
	// up empty.
	fixtures::makeAudio(root / "Singles/plain.wav");
	loadFiles({"Album/a.mp3", "Singles/plain.wav"});

	auto folder = art("Album/a.mp3");
	auto cover = client->Get("/cover/" + encodeTrackId(fixtures::u8(root / "Album/a.mp3")));
	ASSERT_TRUE(folder && cover);
	EXPECT_EQ(folder->status, 200);
	EXPECT_EQ(folder->body, jpeg(300));
	EXPECT_EQ(folder->body, cover->body) << "the same bytes as /cover/";
	EXPECT_EQ(folder->get_header_value("Content-Type"), cover->get_header_value("Content-Type"));

	// The first target is a known track without a picture, the second an id that no track has;
	// both must give the same answer. The second is wrapped in std::string because the elements of
	// a braced list in a range-for must share one type.
	for (const std::string &target :
	     {"/art/" + encodeTrackId(fixtures::u8(root / "Singles/plain.wav")), std::string("/art/unknown")}) {
		auto res = client->Get(target);
		ASSERT_TRUE(res) << target;
		EXPECT_EQ(res->status, 404) << target;
		EXPECT_EQ(res->body, "Not found") << target;
	}
	// The same track gave 200 above, so the 403 comes from the header and not from a missing
	// picture.
	auto foreign = client->Get("/art/" + encodeTrackId(fixtures::u8(root / "Album/a.mp3")),
				   {{"Sec-Fetch-Site", "cross-site"}});
	ASSERT_TRUE(foreign);
	EXPECT_EQ(foreign->status, 403);
}

#ifdef __linux__
namespace {

// Reads the highest resident size of this process so far, in KiB, or -1 if the line is not there.
// The 6 skips "VmHWM:"; stol then passes over the blanks and stops at the unit, so "VmHWM:   5120
// kB" gives 5120.
long peakResidentKb()
{
	std::ifstream in("/proc/self/status");
	std::string line;
	while (std::getline(in, line))
		if (line.rfind("VmHWM:", 0) == 0)
			return std::stol(line.substr(6));
	return -1;
}

} // namespace

// A 20 MB picture costs the server about its own size, not the whole file or copies of it.
TEST_F(ArtEndpoint, AHugePictureCostsAboutItsOwnSize)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "measured in the plain build: the sanitizers keep shadow copies of memory";
#endif
	const size_t size = 20 << 20;
	fixtures::makeAudio(root / "Singles/big.mp3");
	// The picture is built and written before the peak is reset, so the memory that this takes is
	// not counted as the server's.
	addApic(root / "Singles/big.mp3", png(size), "image/png", TagLib::ID3v2::AttachedPictureFrame::FrontCover);
	loadFiles({"Singles/big.mp3"});

	// The temporary stream is closed at the end of this statement, so the reset has reached the
	// kernel before the next line reads the peak.
	std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
	const long before = peakResidentKb();
	// Read by hand, a chunk at a time, so that only the server holds the picture.
	const std::string answer =
		fixtures::rawRequest(player.port(),
				     "GET /art/" + encodeTrackId(fixtures::u8(root / "Singles/big.mp3")) +
					     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(player.port()) +
					     "\r\nConnection: close\r\n\r\n",
				     true);
	// The server runs inside the test process, so the growth includes what the client side keeps
	// as well.
	const long grown = peakResidentKb() - before;
	RecordProperty("peak_growth_kib", static_cast<int>(grown));
	EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 80);
	EXPECT_NE(answer.find("Content-Length: " + std::to_string(size)), std::string::npos);
	// The picture is 20480 KiB, so the limit is 30720 KiB: one copy and half as much again fits,
	// while two copies at 40960 KiB would fail.
	EXPECT_LT(grown, static_cast<long>(size / 1024) * 3 / 2) << "grew by " << grown << " KiB";
}
#endif
