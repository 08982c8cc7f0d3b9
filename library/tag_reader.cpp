#include "tag_reader.h"

#include "player/utf8.h"
#include "tag_stream.h"

#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <memory>

namespace {

std::string join(const TagLib::StringList &artists)
{
	std::string joined;
	for (const TagLib::String &artist : artists) {
		if (artist.isEmpty())
			continue;
		if (!joined.empty())
			joined += ", ";
		joined += artist.to8Bit(true);
	}
	return joined;
}

// Each reader looks the artist up directly in one kind of tag: building the whole property map of a
// file would cost more than opening it.
std::string fromId3v2(TagLib::ID3v2::Tag *tag)
{
	if (!tag)
		return {};
	const TagLib::ID3v2::FrameListMap &frames = tag->frameListMap();
	const auto it = frames.find("TPE1");
	if (it == frames.end() || it->second.isEmpty())
		return {};
	TagLib::ID3v2::Frame *frame = it->second.front();
	if (auto *text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(frame))
		return join(text->fieldList()); // ID3v2.4 keeps several artists as separate fields
	return frame->toString().to8Bit(true);
}

std::string fromXiph(TagLib::Ogg::XiphComment *comment)
{
	if (!comment)
		return {};
	const TagLib::Ogg::FieldListMap &fields = comment->fieldListMap();
	const auto it = fields.find("ARTIST");
	return it == fields.end() ? std::string() : join(it->second);
}

std::string fromApe(TagLib::APE::Tag *tag)
{
	if (!tag)
		return {};
	const TagLib::APE::ItemListMap &items = tag->itemListMap();
	const auto it = items.find("ARTIST");
	return it == items.end() ? std::string() : join(it->second.values());
}

std::string fromTag(TagLib::Tag *tag)
{
	return tag ? tag->artist().to8Bit(true) : std::string();
}

// The first tag of the file that names an artist, in the order TagLib itself prefers them.
std::string artistOf(TagLib::File *file)
{
	if (!file || !file->isValid())
		return {};
	std::string artist;
	if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
		if ((artist = fromId3v2(mpeg->ID3v2Tag())).empty() && (artist = fromApe(mpeg->APETag())).empty())
			artist = fromTag(mpeg->ID3v1Tag());
	} else if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
		if ((artist = fromXiph(flac->xiphComment())).empty() && (artist = fromId3v2(flac->ID3v2Tag())).empty())
			artist = fromTag(flac->ID3v1Tag());
	} else if (auto *vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File *>(file)) {
		artist = fromXiph(vorbis->tag());
	} else if (auto *opus = dynamic_cast<TagLib::Ogg::Opus::File *>(file)) {
		artist = fromXiph(opus->tag());
	} else if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
		if (TagLib::MP4::Tag *tag = mp4->tag(); tag && tag->contains("\251ART"))
			artist = join(tag->item("\251ART").toStringList());
	} else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
		if ((artist = fromId3v2(wav->ID3v2Tag())).empty())
			artist = fromTag(wav->InfoTag());
	} else {
		artist = fromTag(file->tag());
	}
	return artist;
}

} // namespace

std::unique_ptr<TagLib::File> openTagFile(TagLib::IOStream *stream, const std::string &extension)
{
	const bool readAudioProperties = false; // tags only: the stream itself is never scanned
	TagLib::ID3v2::FrameFactory *frames = TagLib::ID3v2::FrameFactory::instance();
	// TagLib has no ADTS type of its own: .aac keeps ID3v2 and APE tags the way MPEG audio does.
	if (extension == ".mp3" || extension == ".aac")
		return std::make_unique<TagLib::MPEG::File>(stream, frames, readAudioProperties);
	if (extension == ".flac")
		return std::make_unique<TagLib::FLAC::File>(stream, frames, readAudioProperties);
	if (extension == ".m4a")
		return std::make_unique<TagLib::MP4::File>(stream, readAudioProperties);
	if (extension == ".wav")
		return std::make_unique<TagLib::RIFF::WAV::File>(stream, readAudioProperties);
	if (extension == ".ogg")
		return std::make_unique<TagLib::Ogg::Vorbis::File>(stream, readAudioProperties);
	if (extension == ".opus")
		return std::make_unique<TagLib::Ogg::Opus::File>(stream, readAudioProperties);
	return nullptr;
}

std::string readArtistTags(const OpenedFile &file, const std::string &extension)
{
	return readTrackTags(file, extension).artist;
}

TrackTags readTrackTags(const OpenedFile &file, const std::string &extension)
{
	TrackTags tags;
	if (!file.isOpen())
		return tags;
	try {
		TagStream stream(file);
		const std::unique_ptr<TagLib::File> opened = openTagFile(&stream, extension);
		tags.artist = artistOf(opened.get());
		// Title and album as the file's tags taken together give them (the first tag that has one).
		if (opened && opened->isValid()) {
			if (TagLib::Tag *tag = opened->tag()) {
				tags.title = tag->title().to8Bit(true);
				tags.album = tag->album().to8Bit(true);
			}
		}
	} catch (...) {
		return TrackTags();
	}
	for (std::string *text : {&tags.artist, &tags.title, &tags.album})
		*text = utf8Prefix(*text, kMaxTagTextBytes);
	return tags;
}
