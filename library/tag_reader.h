#pragma once

#include "open_file.h"

#include <string>

// The artist tags of an opened audio file as one untrimmed display string (several artists joined with
// ", "), or an empty string when there is none or anything fails. The tag kind follows the extension
// (".mp3", ".flac", ... lower case). Never throws.
std::string readArtistTags(const OpenedFile &file, const std::string &extension);
