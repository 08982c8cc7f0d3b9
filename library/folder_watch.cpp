/*
 * Holds the platform-independent half of the folder watch: handing sets from the owner to the
 * watch's thread, listing the folders to follow and pacing the notifications. The owner stores a
 * set under the mutex and then signals; the platform loop wakes, takes it with nextSet, puts the
 * watches in place and calls setApplied. Changes the loop sees go to a Pacer, whose waitMs bounds
 * the next wait and whose sayWhenDue runs the callback.
 */
#include "folder_watch.h"

#include "audio_files.h"
#include "library_log.h"
#include "platform.h"
#include "playlist_file.h"
#include "thread_leave.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// How long the owner waits for the thread to leave; only a system call that does not return takes longer.
constexpr std::chrono::milliseconds kLeaveGrace{50};

#ifdef VESPER_TEST_SEAMS
// Atomic because a test sets them while a watch's thread may be reading; SIZE_MAX means no limit
// and 0 means kFallbackPeriod.
std::atomic<size_t> testWatchLimit{SIZE_MAX};
std::atomic<int64_t> testFallbackMs{0};
#endif

} // namespace

FolderWatch::FolderWatch(std::function<void(bool)> changed) : shared_(std::make_shared<Shared>())
{
	shared_->changed = std::move(changed);
	shared_->openWake();
	// Started last, since the thread uses the callback and the wake-up at once. It gets its own
	// shared_ptr, which keeps the state alive if the owner goes first.
	thread_ = std::thread(Shared::run, shared_);
}

FolderWatch::~FolderWatch()
{
	{
		std::lock_guard<std::mutex> lock(shared_->mutex);
		shared_->stop = true;
	}
	shared_->signal();
	joinOrLeave(thread_, shared_->mutex, shared_->done, shared_->threadDone, kLeaveGrace);
}

void FolderWatch::watch(WatchSet set)
{
	{
		std::lock_guard<std::mutex> lock(shared_->mutex);
		// Without haveSet, a first set that is empty would equal the default one and ready() would
		// never become true. The order of the paths counts as a difference.
		if (shared_->haveSet && set.trees == shared_->set.trees && set.folders == shared_->set.folders)
			return;
		shared_->set = std::move(set);
		shared_->haveSet = true;
		shared_->newSet = true;
	}
	shared_->signal();
}

bool FolderWatch::Shared::nextSet(WatchSet &into, bool &fresh)
{
	std::lock_guard<std::mutex> lock(mutex);
	fresh = false;
	if (stop)
		return false;
	// Sets given in quick succession collapse: only the newest is taken.
	if (newSet) {
		newSet = false;
		applied = false;
		into = set;
		fresh = true;
	}
	return true;
}

void FolderWatch::Shared::setApplied()
{
	std::lock_guard<std::mutex> lock(mutex);
	// If watch() stored another set while this one was being put in place, ready() must stay false
	// until that one is taken too.
	applied = !newSet;
}

bool FolderWatch::ready() const
{
	std::lock_guard<std::mutex> lock(shared_->mutex);
	return shared_->haveSet && !shared_->newSet && shared_->applied;
}

#ifdef VESPER_TEST_SEAMS
void FolderWatch::setLimitsForTests(size_t maxWatches, std::chrono::milliseconds fallbackPeriod)
{
	testWatchLimit = maxWatches;
	testFallbackMs = fallbackPeriod.count();
}
#endif

namespace folder_watch {

bool relevantName(const std::string &name)
{
	return isAudioFileName(name) || isPlaylistFileName(name);
}

std::vector<std::string> foldersOf(const WatchSet &set, const bool &stop, std::mutex &mutex, size_t *inTrees)
{
	std::vector<std::string> out;
	std::unordered_set<std::string> seen;
	const auto stopped = [&] {
		std::lock_guard<std::mutex> lock(mutex);
		return stop;
	};
	for (const std::string &tree : set.trees) {
		std::vector<std::string> pending{tree};
		while (!pending.empty()) {
			if (stopped())
				return out;
			const std::string folder = std::move(pending.back());
			pending.pop_back();
			std::error_code ec;
			const fs::path canonical = fs::canonical(pathFromUtf8(folder), ec);
			// The canonical path is only the key that ends link loops; the folder is listed under
			// the path it was reached by.
			if (ec || !seen.insert(pathToUtf8(canonical)).second)
				continue; // gone, or reached before through a link
			out.push_back(folder);
			std::vector<FolderChild> children;
			try {
				if (!listFolder(folder, children))
					continue;
			} catch (const std::exception &) {
				continue;
			}
			for (const FolderChild &child : children)
				if (child.type == fs::file_type::directory)
					pending.push_back(pathToUtf8(pathFromUtf8(folder) / pathFromUtf8(child.name)));
		}
	}
	if (inTrees)
		*inTrees = out.size();
	for (const std::string &folder : set.folders)
		if (seen.insert(folder).second)
			out.push_back(folder);
	return out;
}

size_t watchLimit()
{
#ifdef VESPER_TEST_SEAMS
	return testWatchLimit.load();
#else
	return SIZE_MAX;
#endif
}

std::chrono::milliseconds fallbackPeriod()
{
#ifdef VESPER_TEST_SEAMS
	const int64_t ms = testFallbackMs.load();
	if (ms > 0)
		return std::chrono::milliseconds(ms);
#endif
	return FolderWatch::kFallbackPeriod;
}

void Pacer::change()
{
	dirty_ = true;
	lastChange_ = Clock::now();
}

void Pacer::setFallback(bool on)
{
	// Only the change from off to on starts the period, so setting it again does not postpone the
	// next rescan.
	if (on && !fallback_)
		nextFallback_ = Clock::now() + fallbackPeriod();
	fallback_ = on;
}

int64_t Pacer::waitMs() const
{
	Clock::time_point due = Clock::time_point::max();
	if (dirty_)
		due = lastChange_ + FolderWatch::kQuiet;
	if (fallback_ && nextFallback_ < due)
		due = nextFallback_;
	if (due == Clock::time_point::max())
		return -1;
	// The cast drops fractions, so 0.4 ms left would become 0 and the thread would spin; the extra
	// 1 makes it wait past the due time. An overdue time is raised to 0, as a negative wait means
	// no limit.
	const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count() + 1;
	return std::max<int64_t>(0, ms);
}

void Pacer::sayWhenDue(FolderWatch::Shared &s)
{
	const Clock::time_point now = Clock::now();
	bool seen = false, periodic = false;
	// Every change restarts the quiet time: with changes at 0, 400 and 900 ms, the callback runs
	// at about 1500 ms.
	if (dirty_ && now >= lastChange_ + FolderWatch::kQuiet) {
		dirty_ = false;
		seen = true;
	}
	if (fallback_ && now >= nextFallback_) {
		nextFallback_ = now + fallbackPeriod();
		periodic = true;
	}
	// When both are due there is one call, and the real change wins: it is not reported as
	// periodic.
	if (seen || periodic)
		s.changed(!seen);
}

void warnFallback(FolderWatch::Shared &s, const std::string &why)
{
	if (s.warned)
		return;
	s.warned = true;
	libraryLog(LibraryLogLevel::Warning, "folders cannot all be followed (" + why +
						     "): the library is rescanned every " +
						     std::to_string(fallbackPeriod().count() / 1000) + " s instead");
}

} // namespace folder_watch
