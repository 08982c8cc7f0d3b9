#pragma once

#include "folder_watch.h"
#include "loudness_analyser.h"
#include "scanner.h"
#include "tag_cache.h"

#include "player/library_sink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What became of a settings update's playlist.
struct PlaylistOutcome
{
	bool superseded = false;  // a newer settings update took its place, or the loader shut down
	bool ok = false;          // tracks were installed
	bool failed = false;      // a file-system error ended the scan; message holds its text
	bool keptPlaying = false; // installed without a stop: the current track is in the new library
	std::string message;      // why nothing was installed
	ScanReport report;
};

// What became of a library load.
struct LoadOutcome
{
	bool ok = false;          // tracks were installed
	std::string message;      // why not
	std::exception_ptr error; // the file-system error that ended the scan
};

struct LoaderProgress
{
	bool scanning = false;
	uint64_t followScans = 0; // rescans made because the folders changed
	bool watching = false;    // the folders of the installed library are watched
	uint64_t files = 0;       // audio files found by the current scan
	uint64_t tagsRead = 0;    // of which tags read so far
};

// Scans playlists on a thread of its own, one at a time, and installs each result into the player in
// the order the requests came. One per player.
//
// Two kinds of request share the queue. A settings update (requestPlaylist) returns at once; a newer one
// supersedes it, whether it is still queued or already scanning (the scan stops at its next file or
// folder and its result is dropped), so the newest settings always end up installed. An update that
// superseded another starts only once updates have paused for a moment, so a burst of them (a user
// typing in the properties) costs at most two scans: the first, cut short, and the last. A library load
// (load, loadAsync) waits for its turn and is never dropped.
//
// With follow on, the folders of the installed library are watched (folder_watch.h): a change queues a
// rescan of the same entries that is installed without a stop (LibrarySink::followTrackList). Any other
// request drops a queued one and cuts a running one short.
//
// Nothing waits for a scan that the system holds up (a network drive that stopped answering): shutdown
// returns at once, and the thread, which owns everything it touches, finishes on its own and installs
// nothing.
class LibraryLoader
{
public:
	explicit LibraryLoader(LibrarySink &sink);
	~LibraryLoader(); // shuts down; joins the thread unless a system call holds it
	LibraryLoader(const LibraryLoader &) = delete;
	LibraryLoader &operator=(const LibraryLoader &) = delete;

	// Queues a settings update: the playlist, and the shuffle and loop flags installed with it; how tracks
	// are named, and whether the library follows its folders from then on. Returns its ticket. With
	// keepPlaying, the new library goes in as a followed change does (the current track plays on) when the
	// current track is in it, and as any update does (a stop) otherwise; an update that supersedes one
	// without keepPlaying stops as that one would have.
	uint64_t requestPlaylist(std::vector<std::string> entries, bool shuffle, bool loop, ScanOptions options = {},
				 bool follow = false, bool keepPlaying = false);

	// Waits up to `wait` for a settings update to end. True once it has: out then says how (an older
	// ticket than the newest reads as superseded at once). False while it is queued or scanning.
	bool playlistOutcome(uint64_t ticket, PlaylistOutcome &out, std::chrono::milliseconds wait);

	// Scans and installs a playlist after whatever is queued, and waits for it. Returns true when tracks
	// were installed, else false with the message; rethrows a file-system error of the scan.
	bool load(std::vector<std::string> entries, std::string &message);

	// The same without waiting: `done` is called once with the outcome, on the loader's thread (or, when
	// the loader shuts down first, on the thread that shuts it down). With keepOnEmpty, a playlist without
	// audio leaves the player as it was.
	void loadAsync(std::vector<std::string> entries, bool keepOnEmpty, std::function<void(LoadOutcome)> done);

	LoaderProgress progress() const;

	// Learns the loudness of each installed library in the background (loudness_analyser.h).
	LoudnessAnalyser &loudness() { return *shared_->loudness; }

	// Cancels the running scan and everything queued, and refuses new requests; waiters return at once.
	// Nothing is installed after it returns.
	void shutdown();

#ifdef VESPER_TEST_SEAMS
	// Tests only: called on the loader thread before each scan with its cancel flag; may block.
	static void setScanGate(std::function<void(const std::atomic<bool> &cancel)> gate);
#endif

private:
	struct Job
	{
		std::vector<std::string> entries;
		ScanOptions options;
		bool follow = false;     // watch the folders once installed
		bool followScan = false; // a rescan because the folders changed
		bool periodic = false;   // one where no change was seen (the folders cannot be watched)
		uint64_t ticket = 0;     // settings updates only
		bool shuffle = true;
		bool loop = true;
		bool afterBurst = false; // it superseded another: wait for the updates to pause
		bool keepPlaying = false;
		bool keepOnEmpty = false;
		std::function<void(LoadOutcome)> done; // library loads only
	};
	// Everything the thread touches, so that it can outlive the loader.
	struct Shared
	{
		LibrarySink *sink;                          // null once shut down; under installMutex
		std::mutex installMutex;                    // held while a result goes into the sink
		TagCache cache;                             // the thread's alone
		std::shared_ptr<LoudnessAnalyser> loudness; // told of each library installed
		std::mutex mutex;
		std::condition_variable workReady;
		std::condition_variable jobDone;
		std::deque<Job> queue;
		std::function<void(LoadOutcome)> runningDone; // the running library load's
		bool runningSettings = false;
		bool runningFollow = false;
		// What a change in the folders rescans (the last installed request's), and the watch.
		bool following = false;
		std::vector<std::string> followEntries;
		ScanOptions followOptions;
		std::shared_ptr<FolderWatch> watch;
		std::atomic<uint64_t> followScans{0};
		size_t installedTracks = 0; // the size of the library installed last; the loader thread's
		bool shuttingDown = false;
		std::thread thread; // the loader's, while it runs (a follow request starts it too)
		bool threadDone = false;
		uint64_t lastTicket = 0;
		uint64_t newestSettings = 0;
		std::chrono::steady_clock::time_point lastSettingsRequest;
		bool newestFinished = true;
		bool newestKeepsPlaying = false;
		PlaylistOutcome newestOutcome;
		std::atomic<bool> cancelRunning{false};
		std::atomic<bool> scanning{false};
		ScanProgress progress;
	};

	static void startThread(const std::shared_ptr<Shared> &shared); // mutex held
	static void run(std::shared_ptr<Shared> shared);
	static void runJob(const std::shared_ptr<Shared> &shared, Job &job);
	static void tellLoudness(Shared &s, const std::shared_ptr<const TrackList> &tracks);
	static void requestFollow(const std::shared_ptr<Shared> &shared, bool periodic);
	static void follow(const std::shared_ptr<Shared> &shared, const Job &job, const ScanReport &report,
			   bool installed);

	std::shared_ptr<Shared> shared_;
};
