#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a library's folders are watched for.
struct WatchSet
{
	std::vector<std::string> trees;   // watched with every folder below them
	std::vector<std::string> folders; // watched alone
	bool empty() const { return trees.empty() && folders.empty(); }
};

// Follows changes to audio files, playlist files and folders in a set of folders, on a thread of its
// own, and says so once they have been quiet for a moment: a copy of hundreds of files is one change.
// Where the system cannot watch them all (its watch limit reached) it warns once and says "changed"
// every fallbackPeriod instead. Linux: inotify; Windows: ReadDirectoryChangesW.
//
// The thread never holds up its owner: destruction returns at once, and a thread held in the system (a
// network drive that stopped answering) finishes on its own.
class FolderWatch
{
public:
	static constexpr std::chrono::milliseconds kQuiet{600};
	static constexpr std::chrono::milliseconds kFallbackPeriod{60000};

	// `changed` runs on the watch's thread (periodic: no change was seen, the fallback period is up); it
	// must not wait for the owner.
	explicit FolderWatch(std::function<void(bool periodic)> changed);
	~FolderWatch();
	FolderWatch(const FolderWatch &) = delete;
	FolderWatch &operator=(const FolderWatch &) = delete;

	// Replaces what is watched (the same set again is a no-op).
	void watch(WatchSet set);
	// True once the newest set is watched (or, past the system's limit, rescanned periodically).
	bool ready() const;

#ifdef VESPER_TEST_SEAMS
	// Tests only: a lower watch limit than the system's, and a shorter fallback period.
	static void setLimitsForTests(size_t maxWatches, std::chrono::milliseconds fallbackPeriod);
#endif

	struct Shared;

private:
	std::shared_ptr<Shared> shared_;
	std::thread thread_;
};

// Shared with the watch's thread, which may outlive the owner.
struct FolderWatch::Shared
{
	std::function<void(bool periodic)> changed;
	std::mutex mutex;
	std::condition_variable done;
	WatchSet set;
	bool haveSet = false;
	bool newSet = false;
	bool applied = false; // the thread has taken the newest set in
	bool stop = false;
	bool threadDone = false;
	bool warned = false;
#ifdef _WIN32
	void *wake = nullptr; // an event
#else
	int wake = -1; // an eventfd
#endif

	// The platform's loop (folder_watch_inotify.cpp, folder_watch_win32.cpp), and its wake-up, which lives
	// as long as the last of the owner and the thread.
	~Shared();
	static void run(std::shared_ptr<Shared> shared);
	void signal();
	void openWake();
	void closeWake();

	// The thread's side (folder_watch.cpp): false once asked to stop; otherwise takes a new set into `into`
	// when there is one (fresh).
	bool nextSet(WatchSet &into, bool &fresh);
	// The set taken last is in place (unless a newer one came meanwhile).
	void setApplied();
};

// What the platform parts share (folder_watch.cpp).
namespace folder_watch {
// True for a name whose change can change the library: audio files and playlist files.
bool relevantName(const std::string &name);
// Every folder of the set: the trees' folders (links followed once), then the lone folders. Stops early
// when stop becomes true.
// Every folder of the set: the trees' folders first (`inTrees` of them), then the folders watched alone.
std::vector<std::string> foldersOf(const WatchSet &set, const bool &stop, std::mutex &mutex, size_t *inTrees = nullptr);
size_t watchLimit();                                               // the tests' limit, or SIZE_MAX
std::chrono::milliseconds fallbackPeriod();                        // kFallbackPeriod, or the tests' period
void warnFallback(FolderWatch::Shared &s, const std::string &why); // once per watch

// When the thread says "changed": once the folders have been quiet for kQuiet after a change, and every
// fallback period while they cannot be watched.
class Pacer
{
public:
	void change(); // a change that can change the library, now
	void setFallback(bool on);
	// How long the thread may wait before something is due, or -1 (until woken).
	int64_t waitMs() const;
	// Says "changed" (periodic when only the fallback period is up) when due.
	void sayWhenDue(FolderWatch::Shared &s);

private:
	using Clock = std::chrono::steady_clock;
	bool dirty_ = false, fallback_ = false;
	Clock::time_point lastChange_{}, nextFallback_{};
};
} // namespace folder_watch
