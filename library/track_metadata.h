#pragma once

#include "platform.h"

#include <string>
#include <vector>

// Unpadded base64url of the path's bytes. Never decoded: ids are only compared.
std::string trackIdForPath(const std::string &path);

// The file name's stem: up to its last dot, unless that dot is the first character.
std::string titleFromPath(const std::string &path);

// The artist tags of the file, trimmed of bytes <= 0x20 at both ends; empty on any failure.
std::string readArtist(const std::string &path);
std::string trimArtist(const std::string &artist);

// The folder's cover image (cover.png, .jpg, .jpeg, .webp in that order, then any case of those names
// in listing order), or an empty string.
std::string findCover(const std::string &folder);
// The same choice made from a listing of the folder already in hand.
std::string coverFromListing(const std::string &folder, const std::vector<FolderChild> &children);

// The folder path and a name, joined with the native separator unless the folder ends in one.
std::string joinPath(const std::string &folder, const std::string &name);
