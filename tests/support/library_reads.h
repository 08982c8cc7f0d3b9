#pragma once

#include "library/audio_files.h"
#include "library/open_file.h"
#include "library/tag_reader.h"
#include "library/track_metadata.h"

#include <string>
#include <vector>

// One file's or folder's read as the scan makes it, for tests that look at a single one.

// The file's artist tags, trimmed as the scan trims them; empty on any failure.
inline std::string readArtist(const std::string &path)
{
	OpenedFile file;
	if (!file.open(path))
		return {};
	return trimArtist(readArtistTags(file, asciiLower(fileExtension(path))));
}

// The folder's cover as the scan chooses it from the folder's listing, or an empty string.
inline std::string findCover(const std::string &folder)
{
	std::vector<FolderChild> children;
	if (!listFolder(folder, children))
		return {};
	return coverFromListing(folder, children);
}
