#include "loader.h"

#include "platform.h"

#include "player/music_server.h"

#include <exception>

namespace {

// How long settings updates must pause before one that superseded another starts its scan.
constexpr std::chrono::milliseconds kBurstPause{200};

std::mutex gateMutex;
std::function<void(const std::atomic<bool> &)> scanGate;

} // namespace

void LibraryLoaderDeleter::operator()(LibraryLoader *loader) const
{
	delete loader;
}

void LibraryLoader::setScanGate(std::function<void(const std::atomic<bool> &)> gate)
{
	std::lock_guard<std::mutex> lock(gateMutex);
	scanGate = std::move(gate);
}

LibraryLoader::LibraryLoader(MusicServer &player) : player_(player) {}

LibraryLoader::~LibraryLoader()
{
	shutdown();
	if (thread_.joinable())
		thread_.join();
}

void LibraryLoader::startThread()
{
	// mutex_ held. The thread starts with the first request: a player that never scans has none.
	if (!thread_.joinable())
		thread_ = std::thread([this] { run(); });
}

uint64_t LibraryLoader::requestPlaylist(std::vector<std::string> entries, bool shuffle, bool loop)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const uint64_t ticket = ++lastTicket_;
	newestSettings_ = ticket;
	newestOutcome_ = PlaylistOutcome();
	if (shuttingDown_) {
		newestOutcome_.superseded = true;
		newestFinished_ = true;
		jobDone_.notify_all();
		return ticket;
	}
	newestFinished_ = false;
	// Older settings updates are dropped, queued or running; blocking loads keep their places.
	bool superseded = false;
	for (auto it = queue_.begin(); it != queue_.end();) {
		if (it->ticket != 0) {
			it = queue_.erase(it);
			superseded = true;
		} else {
			++it;
		}
	}
	if (runningSettings_) {
		cancelRunning_ = true;
		superseded = true;
	}
	lastSettingsRequest_ = std::chrono::steady_clock::now();
	Job job;
	job.entries = std::move(entries);
	job.ticket = ticket;
	job.shuffle = shuffle;
	job.loop = loop;
	job.afterBurst = superseded;
	queue_.push_back(std::move(job));
	startThread();
	workReady_.notify_one();
	return ticket;
}

bool LibraryLoader::playlistOutcome(uint64_t ticket, PlaylistOutcome &out, std::chrono::milliseconds wait)
{
	// Without a wait (the video tick asks every frame) this never blocks, not even for an install in
	// progress: it answers at the next frame instead.
	std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
	if (wait.count() == 0) {
		if (!lock.try_lock())
			return false;
	} else {
		lock.lock();
	}
	const auto ended = [&] { return ticket != newestSettings_ || newestFinished_; };
	if (!jobDone_.wait_for(lock, wait, ended))
		return false;
	if (ticket != newestSettings_) {
		out = PlaylistOutcome();
		out.superseded = true;
	} else {
		out = newestOutcome_;
	}
	return true;
}

bool LibraryLoader::load(std::vector<std::string> entries, std::string &message)
{
	auto waiter = std::make_shared<Waiter>();
	std::unique_lock<std::mutex> lock(mutex_);
	if (shuttingDown_) {
		message = "Scan cancelled";
		return false;
	}
	Job job;
	job.entries = std::move(entries);
	job.waiter = waiter;
	queue_.push_back(std::move(job));
	startThread();
	workReady_.notify_one();
	jobDone_.wait(lock, [&] { return waiter->done; });
	if (waiter->error)
		std::rethrow_exception(waiter->error);
	if (!waiter->ok)
		message = waiter->message;
	return waiter->ok;
}

LoaderProgress LibraryLoader::progress() const
{
	LoaderProgress p;
	p.scanning = scanning_.load();
	p.files = progress_.files.load();
	p.tagsRead = progress_.tagsRead.load();
	return p;
}

void LibraryLoader::shutdown()
{
	std::lock_guard<std::mutex> lock(mutex_);
	shuttingDown_ = true;
	cancelRunning_ = true;
	for (Job &job : queue_) {
		if (job.waiter) {
			job.waiter->done = true;
			job.waiter->message = "Scan cancelled";
		}
	}
	queue_.clear();
	if (!newestFinished_) {
		newestFinished_ = true;
		newestOutcome_ = PlaylistOutcome();
		newestOutcome_.superseded = true;
	}
	workReady_.notify_all();
	jobDone_.notify_all();
}

void LibraryLoader::run()
{
	lowerThreadPriority(); // a scan must never compete with the host's video and audio threads
	for (;;) {
		Job job;
		{
			std::unique_lock<std::mutex> lock(mutex_);
			for (;;) {
				workReady_.wait(lock, [&] { return shuttingDown_ || !queue_.empty(); });
				if (shuttingDown_)
					return;
				if (!queue_.front().afterBurst)
					break;
				const auto due = lastSettingsRequest_ + kBurstPause;
				if (std::chrono::steady_clock::now() >= due)
					break;
				workReady_.wait_until(lock, due); // a newer update moves the due time on
			}
			job = std::move(queue_.front());
			queue_.pop_front();
			runningSettings_ = job.ticket != 0;
			cancelRunning_ = false;
			progress_.files = 0;
			progress_.tagsRead = 0;
			scanning_ = true;
		}
		runJob(job);
		scanning_ = false;
		releaseFreeMemory();
	}
}

void LibraryLoader::runJob(Job &job)
{
	std::shared_ptr<const TrackList> tracks;
	std::exception_ptr error;
	bool cancelled = false;
	ScanReport report;
	{
		std::function<void(const std::atomic<bool> &)> gate;
		{
			std::lock_guard<std::mutex> lock(gateMutex);
			gate = scanGate;
		}
		if (gate)
			gate(cancelRunning_);
	}
	if (!job.entries.empty()) {
		try {
			PlaylistScanner scanner(cache_, cancelRunning_, progress_);
			tracks = scanner.scan(job.entries);
			report = scanner.report();
		} catch (const ScanCancelled &) {
			cancelled = true;
		} catch (...) {
			error = std::current_exception();
		}
	}
	cancelled = cancelled || cancelRunning_;

	// Installed under the loader's lock, so that results land in the order of the requests and an
	// outcome is published together with the state it describes.
	std::lock_guard<std::mutex> lock(mutex_);
	runningSettings_ = false;
	const bool settings = job.ticket != 0;
	if (cancelled || (settings && job.ticket != newestSettings_)) {
		if (job.waiter) {
			job.waiter->done = true;
			job.waiter->message = "Scan cancelled";
		}
		jobDone_.notify_all();
		return;
	}

	std::optional<LibraryFlags> flags;
	if (settings)
		flags = LibraryFlags{job.shuffle, job.loop};
	bool ok = false;
	std::string message;
	std::string failure;
	if (error) {
		player_.clearLibrary(flags);
		try {
			std::rethrow_exception(error);
		} catch (const std::exception &e) {
			failure = e.what();
		} catch (...) {
			failure = "scan failed";
		}
	} else if (job.entries.empty()) {
		player_.clearLibrary(flags);
		message = "Playlist is empty";
	} else {
		ok = player_.installTrackList(tracks, message, flags);
	}
	tracks.reset();

	if (settings) {
		newestFinished_ = true;
		newestOutcome_.ok = ok;
		newestOutcome_.failed = !failure.empty();
		newestOutcome_.message = error ? failure : message;
		newestOutcome_.report = report;
	} else {
		job.waiter->done = true;
		job.waiter->ok = ok;
		job.waiter->message = message;
		job.waiter->error = error;
	}
	jobDone_.notify_all();
}
