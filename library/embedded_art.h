#pragma once

#include <cstddef>
#include <memory>
#include <string>

// A picture stored inside an audio file's tags (ID3v2 APIC, FLAC and Ogg picture blocks, MP4 covr).
// Its bytes stay where TagLib read them, shared, so serving a picture costs about its own size.
class EmbeddedPicture
{
public:
	const char *data() const;
	size_t size() const;
	const std::string &mimeType() const { return mimeType_; }
	bool empty() const { return size() == 0; }

private:
	friend bool readEmbeddedPicture(const std::string &path, EmbeddedPicture &picture);
	struct Bytes;
	std::shared_ptr<const Bytes> bytes_;
	std::string mimeType_;
};

// The file's front cover, else its first picture of any kind. The type comes from the bytes themselves
// when they say (JPEG, PNG, GIF, WebP, BMP), else from the tag when it names an image type, else
// "application/octet-stream". False when the file holds no picture or cannot be read.
bool readEmbeddedPicture(const std::string &path, EmbeddedPicture &picture);

// The image type the first bytes of a picture show, or an empty string.
std::string sniffImageType(const char *data, size_t size);
