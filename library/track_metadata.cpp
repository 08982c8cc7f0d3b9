#include "track_metadata.h"

#include "audio_files.h"

#include "player/track_path.h"

#include <filesystem>

namespace fs = std::filesystem;

static const char *const coverFileNames[4] = {"cover.png", "cover.jpg", "cover.jpeg", "cover.webp"};

std::string titleFromPath(const std::string &path)
{
	return std::string(stemOf(fileNameOf(path)));
}

std::string trimArtist(const std::string &artist)
{
	size_t begin = 0;
	while (begin < artist.size() && uint8_t(artist[begin]) <= 0x20)
		begin++;
	size_t end = artist.size();
	while (end > begin && uint8_t(artist[end - 1]) <= 0x20)
		end--;
	return artist.substr(begin, end - begin);
}

std::string joinPath(const std::string &folder, const std::string &name)
{
	const char separator = static_cast<char>(fs::path::preferred_separator);
	if (folder.empty() || folder.back() == separator || folder.back() == '/')
		return folder + name;
	return folder + separator + name;
}

namespace {

// The names streamers' libraries use besides cover.*, tried only when none of those is there.
const char *const otherCoverNames[12] = {"folder.jpg", "folder.jpeg", "folder.png", "folder.webp",
					 "front.jpg",  "front.jpeg",  "front.png",  "front.webp",
					 "album.jpg",  "album.jpeg",  "album.png",  "album.webp"};

template <size_t N>
std::string coverNamed(const std::string &folder, const std::vector<FolderChild> &children,
		       const char *const (&names)[N])
{
#ifdef _WIN32
	const bool namesIgnoreCase = true; // a probe for cover.png finds Cover.PNG there
#else
	const bool namesIgnoreCase = false;
#endif
	// By name, in priority order, as a probe of each name would find them.
	for (const char *name : names) {
		for (const FolderChild &child : children) {
			const bool same = namesIgnoreCase ? asciiLower(child.name) == name : child.name == name;
			if (same && child.type == fs::file_type::regular)
				return joinPath(folder, name);
		}
	}
	// Where names are case-sensitive, COVER.WEBP is found by the listing only: the first in its order.
	for (const FolderChild &child : children) {
		if (child.type != fs::file_type::regular)
			continue;
		const std::string lower = asciiLower(child.name);
		for (const char *name : names) {
			if (lower == name)
				return joinPath(folder, child.name);
		}
	}
	return {};
}

} // namespace

std::string coverFromListing(const std::string &folder, const std::vector<FolderChild> &children)
{
	std::string cover = coverNamed(folder, children, coverFileNames);
	return cover.empty() ? coverNamed(folder, children, otherCoverNames) : cover;
}
