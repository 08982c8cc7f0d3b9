#pragma once

// The platform seam of the scan: path text conversion and tag reading. Everything above it works on
// UTF-8 byte strings; only these functions know what the platform's paths and tag store look like.

#include <filesystem>
#include <string>
#include <vector>

// The platform's native path text: UTF-16 on Windows, UTF-8 bytes elsewhere.
using NativeString = std::filesystem::path::string_type;

// Both give an empty string for empty input and when the conversion fails. wideToUtf8 reads its input
// up to the first NUL character.
NativeString utf8ToWide(const std::string &utf8);
std::string wideToUtf8(const NativeString &wide);

inline std::filesystem::path pathFromUtf8(const std::string &utf8)
{
	return std::filesystem::path(utf8ToWide(utf8));
}

inline std::string pathToUtf8(const std::filesystem::path &path)
{
	return wideToUtf8(path.native());
}

// A folder's direct child as the listing gives it: its name (UTF-8) and its type, links followed.
struct FolderChild
{
	std::string name;
	std::filesystem::file_type type; // regular, directory, or another type
};

// Lists the folder's direct children ("." and ".." left out) in the order the file system returns them.
// Returns false when the listing cannot be opened. Children that vanish meanwhile, or whose type
// cannot be told, are left out; any other failure throws std::filesystem::filesystem_error.
bool listFolder(const std::string &folder, std::vector<FolderChild> &children);

// The artist tags of an audio file as one untrimmed display string (several artists joined with ", "),
// or an empty string when there is none or anything fails. Never throws.
std::string platformReadArtist(const NativeString &path);
