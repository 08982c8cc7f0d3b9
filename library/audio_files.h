#pragma once

#include <string>

// The extensions the scan accepts, in checking order.
extern const char *const audioExtensions[7];

// The extension of a file name or path: from the last dot of its last component to the end. A
// component whose only dot is its first character (".mp3") has none; "song." has ".".
std::string fileExtension(const std::string &path);

std::string asciiLower(std::string text);

// True when the name's extension, ASCII-lower-cased, is one of audioExtensions.
bool isAudioFileName(const std::string &nameOrPath);
