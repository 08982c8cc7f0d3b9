/*
 * Maps picture extensions to MIME types and back by scanning one small table, where the first
 * match wins.
 */
#include "picture_types.h"

#include "audio_files.h"

namespace {

const struct
{
	const char *extension;
	const char *type;
} kPictures[] = {
	{".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},
	{".gif", "image/gif"},  {".webp", "image/webp"}, {".bmp", "image/bmp"},
};

} // namespace

const char *pictureTypeOfExtension(const std::string &extension)
{
	const std::string lower = asciiLower(extension);
	for (const auto &picture : kPictures)
		if (lower == picture.extension)
			return picture.type;
	return nullptr;
}

std::string extensionOfPictureType(const std::string &mimeType)
{
	// Table order matters: "image/jpeg" gives ".jpg" because that row precedes ".jpeg". The
	// comparison is case-sensitive.
	for (const auto &picture : kPictures)
		if (mimeType == picture.type)
			return picture.extension;
	return ".jpg";
}
