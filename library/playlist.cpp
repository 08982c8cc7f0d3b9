#include "audio_files.h"
#include "platform.h"
#include "track_metadata.h"

#include "player/music_server.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

struct NamedPath
{
	std::string name; // file name in UTF-8: the sort key
	std::string path; // full path in UTF-8: the folder, a separator, the name as listed
};

// Byte order of the UTF-8 names (std::string compares as unsigned bytes, shorter first on a tie).
void sortByName(std::vector<NamedPath> &items)
{
	std::sort(items.begin(), items.end(), [](const NamedPath &a, const NamedPath &b) { return a.name < b.name; });
}

Track makeTrack(const std::string &path)
{
	Track track;
	track.id = trackIdForPath(path);
	track.title = titleFromPath(path);
	track.artist = readArtist(path);
	track.path = path;
	return track;
}

bool isMissing(const fs::file_status &status)
{
	return status.type() == fs::file_type::not_found;
}

} // namespace

// Appends the tracks of one entry to out. Runs without the player lock: it touches only its arguments.
// ancestors holds the folders being walked right now, so a chain of folder links that leads back into
// one of them ends there instead of recursing for ever.
void MusicServer::scanEntry(const std::string &entry, std::vector<Track> &out,
			    std::unordered_set<std::string> &ancestors)
{
	fs::path path = pathFromUtf8(entry);
	if (path.empty())
		return;
	{
		std::error_code ec;
		fs::path resolved = fs::weakly_canonical(path, ec);
		if (!ec)
			path = std::move(resolved);
	}

	std::error_code ec;
	const fs::file_status status = fs::status(path, ec);
	if (isMissing(status))
		return;
	if (ec)
		throw fs::filesystem_error("status", path, ec);

	if (fs::is_regular_file(status)) {
		if (isAudioFileName(pathToUtf8(path.filename())))
			out.push_back(makeTrack(pathToUtf8(path)));
		return;
	}
	if (!fs::is_directory(status))
		return;

	const std::string folder = pathToUtf8(path);
	if (!ancestors.insert(folder).second)
		return;
	struct Leave
	{
		std::unordered_set<std::string> &set;
		const std::string &key;
		~Leave() { set.erase(key); }
	} leave{ancestors, folder};

	std::string prefix = folder;
	if (prefix.empty() ||
	    (prefix.back() != '/' && prefix.back() != static_cast<char>(fs::path::preferred_separator)))
		prefix += static_cast<char>(fs::path::preferred_separator);
	std::vector<NamedPath> files;
	std::vector<NamedPath> folders;
	std::vector<FolderChild> children;
	if (!listFolder(folder, children))
		return; // a listing that cannot be opened counts as an empty folder
	for (FolderChild &child : children) {
		if (child.type == fs::file_type::regular) {
			if (isAudioFileName(child.name))
				files.push_back({child.name, prefix + child.name});
		} else if (child.type == fs::file_type::directory) {
			folders.push_back({child.name, prefix + child.name});
		}
	}

	if (files.empty()) {
		sortByName(folders);
		for (const NamedPath &sub : folders)
			scanEntry(sub.path, out, ancestors);
		return;
	}

	sortByName(files);
	const std::string folderName = pathToUtf8(path.filename());
	const bool musicFolder = asciiLower(folderName) == "music";
	const std::string cover = musicFolder ? std::string() : findCover(folder);
	for (const NamedPath &file : files) {
		Track track = makeTrack(file.path);
		if (!musicFolder) {
			track.album = folderName;
			track.coverPath = cover;
			track.single = false;
		}
		out.push_back(std::move(track));
	}
}

bool MusicServer::setPlaylist(const std::vector<std::string> &entries, std::string &message)
{
	if (entries.empty()) {
		std::lock_guard<std::mutex> lock(mutex);
		clearPlayer();
		message = "Playlist is empty";
		return false;
	}

	// The walk and every tag read happen outside the lock, so the host's video tick and the server's
	// requests keep running during a long scan; only the result is swapped in under the lock.
	std::vector<Track> found;
	try {
		std::unordered_set<std::string> ancestors;
		for (const std::string &entry : entries) {
			if (!entry.empty())
				scanEntry(entry, found, ancestors);
		}
	} catch (...) {
		// Leave the player as after a failed load, and let the caller report the error.
		std::lock_guard<std::mutex> lock(mutex);
		clearPlayer();
		throw;
	}
	return installLibrary(std::move(found), message);
}

bool MusicServer::loadRoot(const std::string &root, std::string &message)
{
	return setPlaylist(std::vector<std::string>{root}, message);
}
