#pragma once

#include <string>

// Writes `content` to a temporary file beside `path` and renames it over `path` (UTF-8 paths), so that a
// reader opens the old file or the new one, never a part. False with the reason in `error`.
bool replaceFileAtomically(const std::string &path, const std::string &content, std::string &error);
