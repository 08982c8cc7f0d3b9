#include "playlist_file.h"

#include "audio_files.h"
#include "open_file.h"
#include "platform.h"

#include "player/utf8.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace fs = std::filesystem;

namespace {

std::string latin1ToUtf8(const std::string &bytes)
{
	std::string out;
	out.reserve(bytes.size() + bytes.size() / 4);
	for (unsigned char c : bytes) {
		if (c < 0x80) {
			out += static_cast<char>(c);
		} else {
			out += static_cast<char>(0xC0 | (c >> 6));
			out += static_cast<char>(0x80 | (c & 0x3F));
		}
	}
	return out;
}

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
	std::string text = bytes;
	if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
		text.erase(0, 3);
	else if (asciiLower(extension) == ".m3u" && validUtf8(text) != text)
		text = latin1ToUtf8(text);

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

bool readPlaylistFile(const std::string &path, std::vector<std::string> &items)
{
	OpenedFile file;
	if (!file.open(path) || file.size() > kMaxPlaylistBytes)
		return false;
	std::string bytes(static_cast<size_t>(file.size()), '\0');
	size_t done = 0;
	while (done < bytes.size()) {
		const int64_t got = file.readAt(done, &bytes[done], bytes.size() - done);
		if (got <= 0)
			break;
		done += static_cast<size_t>(got);
	}
	bytes.resize(done);
	items = parsePlaylistText(bytes, fileExtension(path));
	return true;
}
