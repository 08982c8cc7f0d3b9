#include "folder_watch.h"

#include "audio_files.h"
#include "library_log.h"
#include "platform.h"
#include "playlist_file.h"

#include <atomic>
#include <filesystem>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// How long the owner waits for the thread to leave; only a system call that does not return takes longer.
constexpr std::chrono::milliseconds kLeaveGrace{50};

std::atomic<size_t> testWatchLimit{SIZE_MAX};
std::atomic<int64_t> testFallbackMs{0};

} // namespace

FolderWatch::FolderWatch(std::function<void(bool)> changed) : shared_(std::make_shared<Shared>())
{
	shared_->changed = std::move(changed);
	shared_->openWake();
	thread_ = std::thread(Shared::run, shared_);
}

FolderWatch::~FolderWatch()
{
	{
		std::lock_guard<std::mutex> lock(shared_->mutex);
		shared_->stop = true;
	}
	shared_->signal();
	std::unique_lock<std::mutex> lock(shared_->mutex);
	if (shared_->done.wait_for(lock, kLeaveGrace, [&] { return shared_->threadDone; })) {
		lock.unlock();
		thread_.join();
	} else {
		lock.unlock();
		keepModuleLoaded(); // it returns into this code once the system lets it go
		thread_.detach();
	}
}

void FolderWatch::watch(WatchSet set)
{
	{
		std::lock_guard<std::mutex> lock(shared_->mutex);
		if (shared_->haveSet && set.trees == shared_->set.trees && set.folders == shared_->set.folders)
			return;
		shared_->set = std::move(set);
		shared_->haveSet = true;
		shared_->newSet = true;
	}
	shared_->signal();
}

bool FolderWatch::ready() const
{
	std::lock_guard<std::mutex> lock(shared_->mutex);
	return shared_->haveSet && !shared_->newSet && shared_->applied;
}

void FolderWatch::setLimitsForTests(size_t maxWatches, std::chrono::milliseconds fallbackPeriod)
{
	testWatchLimit = maxWatches;
	testFallbackMs = fallbackPeriod.count();
}

namespace folder_watch {

bool relevantName(const std::string &name)
{
	return isAudioFileName(name) || isPlaylistFileName(name);
}

std::vector<std::string> foldersOf(const WatchSet &set, const bool &stop, std::mutex &mutex)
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
	for (const std::string &folder : set.folders)
		if (seen.insert(folder).second)
			out.push_back(folder);
	return out;
}

size_t watchLimit()
{
	return testWatchLimit.load();
}

std::chrono::milliseconds fallbackPeriod()
{
	const int64_t ms = testFallbackMs.load();
	return ms > 0 ? std::chrono::milliseconds(ms) : FolderWatch::kFallbackPeriod;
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
