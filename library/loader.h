#pragma once

#include "scanner.h"
#include "tag_cache.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MusicServer;

// What became of a settings update's playlist.
struct PlaylistOutcome
{
	bool superseded = false; // a newer settings update took its place, or the loader shut down
	bool ok = false;         // tracks were installed
	bool failed = false;     // a file-system error ended the scan; message holds its text
	std::string message;     // why nothing was installed
	ScanReport report;
};

struct LoaderProgress
{
	bool scanning = false;
	uint64_t files = 0;    // audio files found by the current scan
	uint64_t tagsRead = 0; // of which tags read so far
};

// Scans playlists on a thread of its own, one at a time, and installs each result into the player in
// the order the requests came. One per player; the player's owner stops it before the player goes.
//
// Two kinds of request share the queue. A settings update (requestPlaylist) returns at once; a newer one
// supersedes it, whether it is still queued or already scanning (the scan stops at its next file or
// folder and its result is dropped), so the newest settings always end up installed. An update that
// superseded another starts only once updates have paused for a moment, so a burst of them (a user
// typing in the properties) costs at most two scans: the first, cut short, and the last. A blocking load
// (load, for the library endpoint) waits for its turn and its result and is never dropped.
class LibraryLoader
{
public:
	explicit LibraryLoader(MusicServer &player);
	~LibraryLoader(); // shuts down and joins the thread
	LibraryLoader(const LibraryLoader &) = delete;
	LibraryLoader &operator=(const LibraryLoader &) = delete;

	// Queues a settings update: the playlist, and the shuffle and loop flags installed with it. Returns
	// its ticket.
	uint64_t requestPlaylist(std::vector<std::string> entries, bool shuffle, bool loop);

	// Waits up to `wait` for a settings update to end. True once it has: out then says how (an older
	// ticket than the newest reads as superseded at once). False while it is queued or scanning.
	bool playlistOutcome(uint64_t ticket, PlaylistOutcome &out, std::chrono::milliseconds wait);

	// Scans and installs a playlist after whatever is queued, and waits for it. Returns true when tracks
	// were installed, else false with the message; rethrows a file-system error of the scan.
	bool load(std::vector<std::string> entries, std::string &message);

	LoaderProgress progress() const;

	// Cancels the running scan and everything queued, and refuses new requests; waiters return at once.
	void shutdown();

	// Tests only: called on the loader thread before each scan with its cancel flag; may block.
	static void setScanGate(std::function<void(const std::atomic<bool> &cancel)> gate);

private:
	struct Waiter
	{
		bool done = false;
		bool ok = false;
		std::string message;
		std::exception_ptr error;
	};
	struct Job
	{
		std::vector<std::string> entries;
		uint64_t ticket = 0; // settings updates only
		bool shuffle = true;
		bool loop = true;
		bool afterBurst = false;        // it superseded another: wait for the updates to pause
		std::shared_ptr<Waiter> waiter; // blocking loads only
	};

	void startThread();
	void run();
	void runJob(Job &job);

	MusicServer &player_;
	TagCache cache_; // used by the loader thread alone

	mutable std::mutex mutex_;
	std::condition_variable workReady_;
	std::condition_variable jobDone_;
	std::deque<Job> queue_;
	bool runningSettings_ = false;
	bool shuttingDown_ = false;
	uint64_t lastTicket_ = 0;
	uint64_t newestSettings_ = 0;
	std::chrono::steady_clock::time_point lastSettingsRequest_;
	bool newestFinished_ = true;
	PlaylistOutcome newestOutcome_;
	std::thread thread_;

	std::atomic<bool> cancelRunning_{false};
	std::atomic<bool> scanning_{false};
	ScanProgress progress_;
};
