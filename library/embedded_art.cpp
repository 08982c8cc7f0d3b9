/*
 * Extracts one cover picture from an audio file through TagLib. readEmbeddedPicture opens the
 * file, has it parsed with its extension as the hint, and runs the pictures of whichever container
 * class comes back through consider(), which keeps the best one so far in a shared Candidate. The
 * winner's type is then sniffed from its bytes. The caller's picture is assigned only at the very
 * end, so a failed read leaves it as it was.
 */
#include "embedded_art.h"

#include "audio_files.h"
#include "open_file.h"
#include "tag_reader.h"
#include "tag_stream.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cstring>

struct EmbeddedPicture::Bytes
{
	TagLib::ByteVector data; // shares the buffer TagLib read the tag into
};

const char *EmbeddedPicture::data() const
{
	// Null until a read has succeeded; afterwards the pointer is good as long as some copy of this
	// picture holds the bytes.
	return bytes_ ? bytes_->data.data() : nullptr;
}

size_t EmbeddedPicture::size() const
{
	return bytes_ ? bytes_->data.size() : 0;
}

std::string sniffImageType(const char *data, size_t size)
{
	const auto starts = [&](const char *magic, size_t length, size_t at = 0) {
		// The length is tested first, so memcmp never runs past the end of a short picture.
		return size >= at + length && std::memcmp(data + at, magic, length) == 0;
	};
	if (starts("\xFF\xD8\xFF", 3))
		return "image/jpeg";
	if (starts("\x89PNG\r\n\x1A\n", 8))
		return "image/png";
	if (starts("GIF87a", 6) || starts("GIF89a", 6))
		return "image/gif";
	// Bytes 4 to 7 hold the RIFF length, which varies, so the second mark is looked for at offset
	// 8.
	if (starts("RIFF", 4) && starts("WEBP", 4, 8))
		return "image/webp";
	if (starts("BM", 2))
		return "image/bmp";
	return {};
}

namespace {

// One candidate picture: its bytes, the type its tag claims, and whether it is the front cover.
struct Candidate
{
	TagLib::ByteVector data;
	std::string claimedType;
	bool front = false;
};

// The front cover wins; else the first picture found.
void consider(Candidate &best, bool &found, const TagLib::ByteVector &data, const std::string &type, bool front)
{
	// Pictures arriving as back, front, front end with the first front: it displaces the back, and
	// nothing displaces it.
	if (data.isEmpty() || (found && (best.front || !front)))
		return;
	best = {data, type, front};
	found = true;
}

void fromId3v2(TagLib::ID3v2::Tag *tag, Candidate &best, bool &found)
{
	if (!tag)
		return;
	const TagLib::ID3v2::FrameListMap &frames = tag->frameListMap();
	const auto it = frames.find("APIC");
	if (it == frames.end())
		return;
	for (TagLib::ID3v2::Frame *frame : it->second) {
		if (auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame))
			consider(best, found, picture->picture(), picture->mimeType().to8Bit(true),
				 picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover);
	}
}

void fromPictures(const TagLib::List<TagLib::FLAC::Picture *> &pictures, Candidate &best, bool &found)
{
	for (TagLib::FLAC::Picture *picture : pictures)
		consider(best, found, picture->data(), picture->mimeType().to8Bit(true),
			 picture->type() == TagLib::FLAC::Picture::FrontCover);
}

std::string mp4Type(TagLib::MP4::CoverArt::Format format)
{
	switch (format) {
	case TagLib::MP4::CoverArt::JPEG:
		return "image/jpeg";
	case TagLib::MP4::CoverArt::PNG:
		return "image/png";
	case TagLib::MP4::CoverArt::GIF:
		return "image/gif";
	case TagLib::MP4::CoverArt::BMP:
		return "image/bmp";
	default:
		return {};
	}
}

} // namespace

bool readEmbeddedPicture(const std::string &path, EmbeddedPicture &picture)
{
	OpenedFile file;
	if (!file.open(path))
		return false;
	Candidate best;
	bool found = false;
	try {
		// Declared before tags, which reads through it, so that it is destroyed after it. The
		// picture outlives both, as ByteVector counts the references to its buffer.
		TagStream stream(file);
		const std::unique_ptr<TagLib::File> tags = openTagFile(&stream, asciiLower(fileExtension(path)));
		if (!tags || !tags->isValid())
			return false;
		if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(tags.get())) {
			fromId3v2(mpeg->ID3v2Tag(), best, found);
		} else if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(tags.get())) {
			// A FLAC file's own picture blocks come first; an ID3v2 tag is asked only when they
			// gave nothing.
			fromPictures(flac->pictureList(), best, found);
			if (!found)
				fromId3v2(flac->ID3v2Tag(), best, found);
		} else if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(tags.get())) {
			// MP4 cover art does not say which side it shows, so none is marked as front and the
			// first one with data wins.
			if (TagLib::MP4::Tag *tag = mp4->tag(); tag && tag->contains("covr")) {
				for (const TagLib::MP4::CoverArt &art : tag->item("covr").toCoverArtList())
					consider(best, found, art.data(), mp4Type(art.format()), false);
			}
		} else if (auto *vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File *>(tags.get())) {
			if (vorbis->tag())
				fromPictures(vorbis->tag()->pictureList(), best, found);
		} else if (auto *opus = dynamic_cast<TagLib::Ogg::Opus::File *>(tags.get())) {
			if (opus->tag())
				fromPictures(opus->tag()->pictureList(), best, found);
		} else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(tags.get())) {
			fromId3v2(wav->ID3v2Tag(), best, found);
		}
	} catch (...) {
		return false;
	}
	if (!found)
		return false;
	auto bytes = std::make_shared<EmbeddedPicture::Bytes>();
	bytes->data = best.data;
	const TagLib::ByteVector &shared = bytes->data; // read only: a write would copy the picture
	std::string type = sniffImageType(shared.data(), shared.size());
	// When the bytes say nothing, a claim of "image/tiff" is kept as written, while "PNG" lacks
	// the prefix and is dropped.
	if (type.empty())
		type = best.claimedType.rfind("image/", 0) == 0 ? best.claimedType : "application/octet-stream";
	picture.bytes_ = std::move(bytes);
	picture.mimeType_ = type;
	return true;
}
