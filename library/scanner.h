#pragma once

#include "platform.h"
#include "tag_cache.h"

#include "player/track_list.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// Thrown out of a scan whose cancel flag was raised; it stops at the next file or folder.
struct ScanCancelled
{
};

// Counters a scan keeps up to date for whoever shows its progress.
struct ScanProgress
{
	std::atomic<uint64_t> files{0};    // audio files found so far
	std::atomic<uint64_t> tagsRead{0}; // tags read from disk so far
};

// How a scan names tracks.
struct ScanOptions
{
	bool tagNames = false; // titles and albums from the tags, where they have them
};

// Tracks playlist files may add to a library, all of them together; the rest is left out with a warning.
constexpr size_t kMaxPlaylistTracks = 200'000;

struct ScanReport
{
	size_t tracks = 0;
	size_t playlistMissing = 0;  // items of playlist files that name nothing
	bool playlistCapped = false; // playlist files named more tracks than they may add
	size_t playlistRemote = 0;   // items on another host than their playlist file's (Windows), left out
	// Where the library can change: folders taken with their whole tree (folder entries and folder items
	// of playlist files), and folders taken alone (those that hold file entries and playlist files).
	std::vector<std::string> trees;
	std::vector<std::string> folders;
	size_t tagsRead = 0;   // files opened for their tags
	size_t tagsCached = 0; // artists answered by the cache
	double seconds = 0;
};

// Turns playlist entries into a packed track list. The walk runs first (listing, order, grouping,
// covers), then the tags of the files the cache cannot answer are read, on two threads when there are
// many. Throws std::filesystem::filesystem_error on a real file-system error, ScanCancelled when asked
// to stop. Touches nothing but its arguments, so it runs without any lock.
class PlaylistScanner
{
public:
	PlaylistScanner(TagCache &cache, const std::atomic<bool> &cancel, ScanProgress &progress,
			ScanOptions options = {});

	std::shared_ptr<const TrackList> scan(const std::vector<std::string> &entries);
	const ScanReport &report() const { return report_; }

private:
	struct PendingTag
	{
		size_t position; // in the builder
		FileStamp stamp; // as listed
	};

	void scanEntry(const std::string &entry, bool child = false, bool watched = false);
	void scanPlaylist(const std::string &file);
	void scanFolder(const std::string &folder, const std::string &folderName);
	void addFile(uint32_t folder, const std::string &name, uint32_t album, uint32_t cover, bool single,
		     const FileStamp &stamp);
	void noteFolder(std::vector<std::string> &list, const std::string &folder); // into report_'s trees or folders
	void applyTags(size_t position, const TrackTags &tags);
	void readPendingTags();
	void checkCancel() const;

	TagCache &cache_;
	const std::atomic<bool> &cancel_;
	ScanProgress &progress_;
	ScanOptions options_;
	TrackList::Builder builder_;
	// The playlist files being expanded, outermost first: one that names itself again is a loop.
	std::vector<std::string> openPlaylists_;
	// Every playlist file expanded in this scan: each adds its items once (four playlist files of thirty
	// lines naming each other would otherwise add 810,000 tracks).
	std::unordered_set<std::string> expanded_;
	size_t addedByPlaylists_ = 0;
	std::unordered_set<std::string> noted_; // the folders in report_, marked with the list they are in
	// The folders walked so far for the current entry: a folder reached again through a link (a chain
	// that leads back into the walk, or links across a tree as /sys has them) is walked once.
	std::unordered_set<std::string> walked_;
	std::vector<PendingTag> pending_;
	ScanReport report_;
};
