#include "playlist_file.h"

#include "audio_files.h"
#include "open_file.h"
#include "platform.h"
#include "text_decode.h"

#include "player/utf8.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string &line)
{
	size_t begin = 0, end = line.size();
	while (begin < end && (line[begin] == ' ' || line[begin] == '\t'))
		begin++;
	while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r'))
		end--;
	return line.substr(begin, end - begin);
}

std::vector<std::string> linesOf(const std::string &text)
{
	std::vector<std::string> lines;
	size_t start = 0;
	while (start <= text.size()) {
		size_t end = text.find_first_of("\r\n", start);
		if (end == std::string::npos)
			end = text.size();
		lines.push_back(trimmed(text.substr(start, end - start)));
		if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
			end++;
		start = end + 1;
	}
	return lines;
}

} // namespace

bool isPlaylistFileName(const std::string &nameOrPath)
{
	const std::string extension = asciiLower(fileExtension(nameOrPath));
	return extension == ".m3u" || extension == ".m3u8" || extension == ".pls";
}

std::vector<std::string> parsePlaylistText(const std::string &bytes, const std::string &extension)
{
	const std::string text = decodeText(bytes, asciiLower(extension) == ".m3u");

	std::vector<std::string> items;
	if (asciiLower(extension) == ".pls") {
		std::vector<std::pair<long, std::string>> numbered;
		for (const std::string &line : linesOf(text)) {
			const size_t eq = line.find('=');
			if (eq == std::string::npos || eq < 5 || asciiLower(line.substr(0, 4)) != "file")
				continue;
			const std::string number = line.substr(4, eq - 4);
			if (number.find_first_not_of("0123456789") != std::string::npos)
				continue;
			std::string item = trimmed(line.substr(eq + 1));
			if (!item.empty())
				numbered.emplace_back(std::strtol(number.c_str(), nullptr, 10), std::move(item));
		}
		std::stable_sort(numbered.begin(), numbered.end(),
				 [](const auto &a, const auto &b) { return a.first < b.first; });
		for (auto &entry : numbered)
			items.push_back(std::move(entry.second));
		return items;
	}
	for (std::string &line : linesOf(text)) {
		if (!line.empty() && line[0] != '#')
			items.push_back(std::move(line));
	}
	return items;
}

bool isPlaylistUrl(const std::string &item)
{
	const size_t colon = item.find("://");
	if (colon == std::string::npos || colon < 2) // "C://" would be a drive, not a scheme
		return false;
	for (size_t i = 0; i < colon; i++) {
		const char c = item[i];
		const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
		if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
			return false;
	}
	return true;
}

std::string resolvePlaylistItem(const std::string &playlistPath, const std::string &item)
{
	std::string spelled = item;
#ifndef _WIN32
	// Written on Windows: its separators are ours here (a backslash in a file name is rare enough).
	std::replace(spelled.begin(), spelled.end(), '\\', '/');
#endif
	const fs::path path = pathFromUtf8(spelled);
	if (path.is_absolute())
		return spelled;
	// Relative, or rooted without a drive on Windows ("\Music\a.mp3"): the playlist's folder completes it.
	return pathToUtf8((pathFromUtf8(playlistPath).parent_path() / path).lexically_normal());
}

std::string uncHost(const std::string &path)
{
	auto separator = [](char c) { return c == '\\' || c == '/'; };
	if (path.size() < 3 || !separator(path[0]) || !separator(path[1]))
		return {};
	size_t start = 2;
	if ((path[2] == '?' || path[2] == '.') && path.size() > 3 && separator(path[3])) {
		// \\?\UNC\host\... names a host; \\?\C:\... is local; \\.\ (devices, pipes) is never a file.
		if (path[2] == '.')
			return ".";
		if (asciiLower(path.substr(4, 4)) == "unc\\" || asciiLower(path.substr(4, 4)) == "unc/")
			start = 8;
		else
			return {};
	}
	size_t end = start;
	while (end < path.size() && !separator(path[end]))
		end++;
	return end > start ? asciiLower(path.substr(start, end - start)) : ".";
}

bool sameHost(const std::string &playlistPath, const std::string &item)
{
	const std::string host = uncHost(item);
	return host.empty() || (host != "." && host == uncHost(playlistPath));
}

bool readPlaylistFile(const std::string &path, std::vector<std::string> &items)
{
	std::string bytes;
	if (!OpenedFile::readWhole(path, kMaxPlaylistBytes, bytes))
		return false;
	items = parsePlaylistText(bytes, fileExtension(path));
	return true;
}
