#ifndef _WIN32

#include "platform.h"

#include <taglib/fileref.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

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

static std::string joinArtists(const TagLib::StringList &artists)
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

static std::string artistOf(TagLib::File *file)
{
	if (!file || !file->isValid())
		return {};
	std::string artist = joinArtists(file->properties()["ARTIST"]);
	if (artist.empty() && file->tag())
		artist = file->tag()->artist().to8Bit(true);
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

std::string platformReadArtist(const std::filesystem::path &path)
{
	try {
		const char *name = path.c_str();
		// Tags only: reading the audio properties would scan the stream for nothing.
		const bool readAudioProperties = false;
		if (hasExtension(path.native(), ".aac")) {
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
