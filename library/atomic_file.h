#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Files written into a folder that other local users may write to as well (a shared now-playing folder):
// the content goes to a new temporary file of a random name, created exclusively and never through a
// link, which is then renamed over the file. What is there under the file's name is replaced only when it
// is a regular file or a link (the link itself goes; what it points at is never touched). A folder that
// is a link is followed only when the link is our own (or the system's). UTF-8 paths; false with the
// reason in `error`.

// Fills `buffer` with the next part of the content: the count of bytes, 0 at its end, -1 on an error.
using ContentReader = std::function<int64_t(char *buffer, size_t capacity)>;

bool replaceFileAtomically(const std::string &path, const ContentReader &content, std::string &error);
bool replaceFileAtomically(const std::string &path, const std::string &content, std::string &error);

// Removes the file when it is a regular file of our own; anything else there stays. False when nothing
// was removed.
bool removeOwnFile(const std::string &path);
