#pragma once

#include <obs-data.h>

#include <string>
#include <vector>

// The non-empty "value" strings of the "playlist" array, in order, byte for byte.
std::vector<std::string> readPlaylistEntries(obs_data_t *settings);
