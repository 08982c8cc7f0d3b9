#include "track_metadata.h"

#include "audio_files.h"
#include "platform.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

static const char *const coverFileNames[4] = {"cover.png", "cover.jpg", "cover.jpeg", "cover.webp"};

std::string trackIdForPath(const std::string &path)
{
	static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
	std::string id;
	id.reserve((path.size() * 4 + 2) / 3);
	size_t i = 0;
	for (; i + 3 <= path.size(); i += 3) {
		const uint32_t v = uint32_t(uint8_t(path[i])) << 16 | uint32_t(uint8_t(path[i + 1])) << 8 |
				   uint32_t(uint8_t(path[i + 2]));
		id += alphabet[(v >> 18) & 63];
		id += alphabet[(v >> 12) & 63];
		id += alphabet[(v >> 6) & 63];
		id += alphabet[v & 63];
	}
	const size_t rest = path.size() - i;
	if (rest > 0) {
		uint32_t v = uint32_t(uint8_t(path[i])) << 16;
		if (rest == 2)
			v |= uint32_t(uint8_t(path[i + 1])) << 8;
		id += alphabet[(v >> 18) & 63];
		id += alphabet[(v >> 12) & 63];
		if (rest == 2)
			id += alphabet[(v >> 6) & 63];
	}
	return id;
}

std::string titleFromPath(const std::string &path)
{
	const size_t slash = path.find_last_of("/\\");
	const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
	const size_t dot = name.rfind('.');
	if (dot == std::string::npos || dot == 0)
		return name;
	return name.substr(0, dot);
}

std::string readArtist(const std::string &path)
{
	const NativeString native = utf8ToWide(path);
	if (native.empty())
		return {};
	std::string artist = platformReadArtist(native);
	size_t begin = 0;
	while (begin < artist.size() && uint8_t(artist[begin]) <= 0x20)
		begin++;
	size_t end = artist.size();
	while (end > begin && uint8_t(artist[end - 1]) <= 0x20)
		end--;
	return artist.substr(begin, end - begin);
}

static bool isMissing(const fs::file_status &status)
{
	return status.type() == fs::file_type::not_found;
}

std::string findCover(const std::string &folder)
{
	const fs::path dir = pathFromUtf8(folder);

	for (const char *name : coverFileNames) {
		const fs::path candidate = dir / name; // operator/ adds a separator only when needed
		std::error_code ec;
		const fs::file_status status = fs::status(candidate, ec);
		if (isMissing(status))
			continue;
		if (ec)
			throw fs::filesystem_error("cover probe", candidate, ec);
		if (fs::is_regular_file(status))
			return pathToUtf8(candidate);
	}

	// Names are case-sensitive here, so COVER.WEBP needs a listing to be found.
	std::vector<FolderChild> children;
	if (!listFolder(folder, children))
		return {};
	for (const FolderChild &child : children) {
		if (child.type != fs::file_type::regular)
			continue;
		const std::string lower = asciiLower(child.name);
		for (const char *name : coverFileNames) {
			if (lower == name)
				return pathToUtf8(dir / pathFromUtf8(child.name));
		}
	}
	return {};
}
