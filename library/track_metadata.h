#pragma once

#include <string>

// Unpadded base64url of the path's bytes. Never decoded: ids are only compared.
std::string trackIdForPath(const std::string &path);

// The file name's stem: up to its last dot, unless that dot is the first character.
std::string titleFromPath(const std::string &path);

// The artist tags of the file, trimmed of bytes <= 0x20 at both ends; empty on any failure.
std::string readArtist(const std::string &path);

// The folder's cover image (cover.png, .jpg, .jpeg, .webp in that order, then any case of those names
// in listing order), or an empty string. Throws std::filesystem::filesystem_error when a probe fails
// for a reason other than a missing file.
std::string findCover(const std::string &folder);
