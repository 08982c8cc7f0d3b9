#ifndef _WIN32

#include "platform.h"

#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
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

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

// Paths are bytes on POSIX systems; ours hold UTF-8 already.
NativeString utf8ToWide(const std::string &utf8)
{
	return utf8;
}

std::string wideToUtf8(const NativeString &wide)
{
	return std::string(wide.c_str(), strnlen(wide.c_str(), wide.size()));
}

// readdir's d_type answers for anything but links, so a listing needs no stat per file.
bool listFolder(const std::string &folder, std::vector<FolderChild> &children)
{
	namespace fs = std::filesystem;
	DIR *dir = opendir(folder.c_str());
	if (!dir)
		return false;
	struct Closer
	{
		DIR *dir;
		~Closer() { closedir(dir); }
	} closer{dir};
	std::string base = folder;
	if (base.empty() || base.back() != '/')
		base += '/';
	for (;;) {
		errno = 0;
		const dirent *entry = readdir(dir);
		if (!entry) {
			if (errno != 0)
				throw fs::filesystem_error("directory iteration", folder,
							   std::error_code(errno, std::generic_category()));
			return true;
		}
		const char *name = entry->d_name;
		if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
			continue;
		fs::file_type type = fs::file_type::unknown;
		if (entry->d_type == DT_REG) {
			type = fs::file_type::regular;
		} else if (entry->d_type == DT_DIR) {
			type = fs::file_type::directory;
		} else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
			const std::string path = base + name;
			struct stat st;
			if (stat(path.c_str(), &st) != 0) {
				const int error = errno;
				if (error == ENOENT || error == ENOTDIR)
					continue;
				throw fs::filesystem_error("status", path,
							   std::error_code(error, std::generic_category()));
			}
			type = S_ISREG(st.st_mode)   ? fs::file_type::regular
			       : S_ISDIR(st.st_mode) ? fs::file_type::directory
						     : fs::file_type::unknown;
		}
		children.push_back({name, type});
	}
}

static std::string join(const TagLib::StringList &artists)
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
static std::string fromId3v2(TagLib::ID3v2::Tag *tag)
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

static std::string fromXiph(TagLib::Ogg::XiphComment *comment)
{
	if (!comment)
		return {};
	const TagLib::Ogg::FieldListMap &fields = comment->fieldListMap();
	const auto it = fields.find("ARTIST");
	return it == fields.end() ? std::string() : join(it->second);
}

static std::string fromApe(TagLib::APE::Tag *tag)
{
	if (!tag)
		return {};
	const TagLib::APE::ItemListMap &items = tag->itemListMap();
	const auto it = items.find("ARTIST");
	return it == items.end() ? std::string() : join(it->second.values());
}

static std::string fromTag(TagLib::Tag *tag)
{
	return tag ? tag->artist().to8Bit(true) : std::string();
}

// The first tag of the file that names an artist, in the order TagLib itself prefers them.
static std::string artistOf(TagLib::File *file)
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

static bool hasExtension(const std::string &name, const char *extension)
{
	const size_t n = strlen(extension);
	if (name.size() < n)
		return false;
	for (size_t i = 0; i < n; i++) {
		char c = name[name.size() - n + i];
		if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c - 'A' + 'a');
		if (c != extension[i])
			return false;
	}
	return true;
}

std::string platformReadArtist(const NativeString &path)
{
	try {
		const char *name = path.c_str();
		// Tags only: reading the audio properties would scan the stream for nothing.
		const bool readAudioProperties = false;
		if (hasExtension(path, ".aac")) {
			// TagLib has no ADTS type of its own; ID3v2 and APE tags sit before or after the frames
			// the way they do in MPEG audio.
			TagLib::MPEG::File file(name, readAudioProperties);
			return artistOf(&file);
		}
		TagLib::FileRef ref(name, readAudioProperties);
		return artistOf(ref.file());
	} catch (...) {
		return {};
	}
}

#endif
