#pragma once

#include <string>
#include <string_view>

// Pure text rules on UTF-8 paths, shared by the scan and the packed track list.

// The last component of a path: the text after the last "/" or "\".
std::string_view fileNameOf(std::string_view path);

// A file name's stem: up to its last dot, unless that dot is the first character.
std::string_view stemOf(std::string_view name);

// Unpadded base64url of the path's bytes: a track's id. Never decoded, only compared.
std::string encodeTrackId(std::string_view path);
