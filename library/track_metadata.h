#pragma once

#include "platform.h"

#include <string>
#include <vector>

// The file name's stem: up to its last dot, unless that dot is the first character.
std::string titleFromPath(const std::string &path);

// An artist as read from the tags, trimmed of bytes <= 0x20 at both ends.
std::string trimArtist(const std::string &artist);

// The folder's cover image, chosen from a listing of the folder: cover.png, .jpg, .jpeg, .webp in that
// order, then any case of those names in listing order; failing those, folder.*, front.* and album.*
// (.jpg, .jpeg, .png, .webp) the same way; or an empty string.
std::string coverFromListing(const std::string &folder, const std::vector<FolderChild> &children);

// The folder path and a name, joined with the native separator unless the folder ends in one.
std::string joinPath(const std::string &folder, const std::string &name);
