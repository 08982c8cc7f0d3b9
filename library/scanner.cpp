#include "scanner.h"

#include "audio_files.h"
#include "open_file.h"
#include "playlist_file.h"
#include "tag_reader.h"
#include "track_metadata.h"

#include "player/utf8.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <filesystem>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Tags are read on this many threads (the scan's own included) once there are enough files to share.
constexpr unsigned kTagThreads = 2;
constexpr size_t kFilesPerExtraThread = 32;
// Playlist files inside playlist files are followed this deep (the entry's own counts as the first).
constexpr size_t kMaxPlaylistDepth = 4;

// Trimmed, and cut to the tag text's cap (tags cached before there was one may be longer).
TrackTags trimmedTags(TrackTags tags)
{
	for (std::string *text : {&tags.artist, &tags.title, &tags.album})
		*text = trimArtist(utf8Prefix(*text, kMaxTagTextBytes));
	return tags;
}

// Byte order of the UTF-8 names (std::string compares as unsigned bytes, shorter first on a tie).
void sortByName(std::vector<const FolderChild *> &items)
{
	std::sort(items.begin(), items.end(),
		  [](const FolderChild *a, const FolderChild *b) { return a->name < b->name; });
}

} // namespace

PlaylistScanner::PlaylistScanner(TagCache &cache, const std::atomic<bool> &cancel, ScanProgress &progress,
				 ScanOptions options)
    : cache_(cache), cancel_(cancel), progress_(progress), options_(options)
{
}

void PlaylistScanner::checkCancel() const
{
	if (cancel_.load(std::memory_order_relaxed))
		throw ScanCancelled();
}

std::shared_ptr<const TrackList> PlaylistScanner::scan(const std::vector<std::string> &entries)
{
	const auto start = std::chrono::steady_clock::now();
	for (const std::string &entry : entries) {
		if (entry.empty())
			continue;
		walked_.clear(); // a folder named by two entries is walked for each
		scanEntry(entry, false, true);
	}
	walked_.clear();
	expanded_.clear();
	readPendingTags();
	cache_.sweep();
	report_.tracks = builder_.size();
	report_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	return builder_.finish();
}

// An entry as the user gave it, or a linked child of a folder: resolved to its canonical path first, so
// that a folder reached through a link is named and reported under its target.
void PlaylistScanner::scanEntry(const std::string &entry, bool child, bool watched)
{
	checkCancel();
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
	if (status.type() == fs::file_type::not_found)
		return;
	if (ec) {
		if (child && !isRealIoError(ec))
			return; // a child whose type cannot be told
		throw fs::filesystem_error("status", path, ec);
	}

	if (fs::is_regular_file(status)) {
		const std::string file = pathToUtf8(path);
		const std::string name = pathToUtf8(path.filename());
		if (isAudioFileName(name)) {
			addFile(builder_.intern(file.substr(0, file.size() - name.size())), name, 0, 0, true,
				stampOf(file));
			if (watched)
				noteFolder(report_.folders, pathToUtf8(path.parent_path()));
		} else if (watched && isPlaylistFileName(name)) {
			noteFolder(report_.folders, pathToUtf8(path.parent_path()));
			scanPlaylist(file);
		}
		return;
	}
	if (fs::is_directory(status)) {
		if (watched)
			noteFolder(report_.trees, pathToUtf8(path));
		scanFolder(pathToUtf8(path), pathToUtf8(path.filename()));
	}
}

// A playlist file's items, each taken as an entry of its own where the playlist names it. Items that name
// nothing are counted; URLs are passed over; a playlist inside itself, nested too deep or met before in
// this scan adds nothing.
void PlaylistScanner::scanPlaylist(const std::string &file)
{
	if (openPlaylists_.size() >= kMaxPlaylistDepth || !expanded_.insert(file).second)
		return;
	std::vector<std::string> items;
	if (!readPlaylistFile(file, items))
		return;
	openPlaylists_.push_back(file);
	for (const std::string &item : items) {
		checkCancel();
		if (report_.playlistCapped)
			break;
		if (isPlaylistUrl(item))
			continue;
		const std::string resolved = resolvePlaylistItem(file, item);
#ifdef _WIN32
		// A path on another machine would make Windows connect to it (and offer the user's credentials):
		// only a playlist file on that same host may name one.
		if (!sameHost(file, resolved)) {
			report_.playlistRemote++;
			continue;
		}
#endif
		std::error_code ec;
		if (!fs::exists(pathFromUtf8(resolved), ec)) {
			if (!ec)
				report_.playlistMissing++;
			continue;
		}
		std::unordered_set<std::string> outer;
		outer.swap(walked_); // each item is walked as an entry of its own
		scanEntry(resolved, true, true);
		walked_.swap(outer);
	}
	openPlaylists_.pop_back();
}

// A resolved folder: its own audio files in name order, or else its sub-folders in name order.
void PlaylistScanner::scanFolder(const std::string &folder, const std::string &folderName)
{
	checkCancel();
	if (report_.playlistCapped && !openPlaylists_.empty())
		return;
	if (!walked_.insert(folder).second)
		return;

	std::vector<FolderChild> children;
	if (!listFolder(folder, children))
		return; // a listing that cannot be opened counts as an empty folder
	std::vector<const FolderChild *> files;
	std::vector<const FolderChild *> folders;
	for (const FolderChild &child : children) {
		if (child.type == fs::file_type::regular) {
			if (isAudioFileName(child.name))
				files.push_back(&child);
		} else if (child.type == fs::file_type::directory) {
			folders.push_back(&child);
		}
	}

	if (files.empty()) {
		sortByName(folders);
		for (const FolderChild *sub : folders) {
			// A plain sub-folder of a resolved folder is resolved already; only a link needs resolving.
			if (sub->link)
				scanEntry(joinPath(folder, sub->name), true);
			else
				scanFolder(joinPath(folder, sub->name), sub->name);
		}
		return;
	}

	sortByName(files);
	const bool musicFolder = asciiLower(folderName) == "music";
	uint32_t album = 0, cover = 0;
	if (!musicFolder) {
		album = builder_.intern(folderName);
		cover = builder_.intern(coverFromListing(folder, children));
	}
	const uint32_t prefix = builder_.intern(joinPath(folder, ""));
	for (const FolderChild *file : files)
		addFile(prefix, file->name, album, cover, musicFolder, file->stamp);
}

void PlaylistScanner::addFile(uint32_t folder, const std::string &name, uint32_t album, uint32_t cover, bool single,
			      const FileStamp &stamp)
{
	checkCancel();
	if (!openPlaylists_.empty()) {
		if (addedByPlaylists_ >= kMaxPlaylistTracks) {
			report_.playlistCapped = true;
			return;
		}
		addedByPlaylists_++;
	}
	const size_t position = builder_.addFile(folder, name, album, cover, single);
	progress_.files.fetch_add(1, std::memory_order_relaxed);
	TrackTags tags;
	if (cache_.find(stamp, tags)) {
		applyTags(position, trimmedTags(tags));
		report_.tagsCached++;
	} else {
		pending_.push_back({position, stamp});
	}
}

// Each folder once, whichever way it is named again (a playlist of thousands of files in one folder).
void PlaylistScanner::noteFolder(std::vector<std::string> &list, const std::string &folder)
{
	if (noted_.insert(std::to_string(&list == &report_.trees) + folder).second)
		list.push_back(folder);
}

void PlaylistScanner::applyTags(size_t position, const TrackTags &tags)
{
	builder_.setArtist(position, tags.artist);
	if (!options_.tagNames)
		return;
	// Each name falls back to the file's and folder's own where the tags have none.
	if (!tags.title.empty())
		builder_.setTitle(position, tags.title);
	if (!tags.album.empty())
		builder_.setAlbum(position, tags.album);
}

// Reads the tags the cache could not answer. Each thread takes the next file in turn; results land in
// per-file slots, so the library is the same whatever the threads' timing.
void PlaylistScanner::readPendingTags()
{
	const size_t count = pending_.size();
	if (count == 0)
		return;
	std::vector<TrackTags> read(count);
	std::vector<FileStamp> stamps(count);
	std::atomic<size_t> next{0};
	std::exception_ptr failure;
	std::mutex failureMutex;
	auto work = [&] {
		try {
			for (size_t i; (i = next.fetch_add(1)) < count && !cancel_.load(std::memory_order_relaxed);) {
				const std::string path = builder_.path(pending_[i].position);
				OpenedFile file;
				if (file.open(path)) {
					read[i] = trimmedTags(readTrackTags(file, asciiLower(fileExtension(path))));
					stamps[i] = file.stamp(); // what was read, should the file have changed since
								  // listed
				}
				progress_.tagsRead.fetch_add(1, std::memory_order_relaxed);
			}
		} catch (...) {
			std::lock_guard<std::mutex> lock(failureMutex);
			failure = std::current_exception();
			next = count;
		}
	};

	std::vector<std::thread> helpers;
	const unsigned threads = std::min<unsigned>(kTagThreads, std::max(1u, std::thread::hardware_concurrency()));
	for (unsigned t = 1; t < threads && count >= kFilesPerExtraThread * t; t++) {
		helpers.emplace_back([&work] {
			nameThisThread("vmv-tags");
			lowerThreadPriority();
			work();
		});
	}
	work();
	for (std::thread &helper : helpers)
		helper.join();
	if (failure)
		std::rethrow_exception(failure);
	checkCancel();

	for (size_t i = 0; i < count; i++) {
		applyTags(pending_[i].position, read[i]);
		cache_.store(stamps[i], read[i]);
	}
	report_.tagsRead += count;
	pending_.clear();
	pending_.shrink_to_fit();
}
