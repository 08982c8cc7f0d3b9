#include "loader.h"

#include "library_db.h"
#include "library_log.h"
#include "platform.h"
#include "thread_leave.h"

#include <cstdio>

namespace {

// How long settings updates must pause before one that superseded another starts its scan.
constexpr std::chrono::milliseconds kBurstPause{200};
// How long the owner waits for the thread to leave once shut down; a scan stops at its next file, so only
// a system call that does not return (a dead network drive) takes longer.
constexpr std::chrono::milliseconds kLeaveGrace{20};
// The thread leaves once it has had nothing to do for this long; the next request starts another.
constexpr std::chrono::seconds kIdleExit{1};

#ifdef VESPER_TEST_SEAMS
std::mutex gateMutex;
std::function<void(const std::atomic<bool> &)> scanGate;
#endif

LoadOutcome cancelledLoad()
{
	LoadOutcome out;
	out.message = "Scan cancelled";
	return out;
}

} // namespace

#ifdef VESPER_TEST_SEAMS
void LibraryLoader::setScanGate(std::function<void(const std::atomic<bool> &)> gate)
{
	std::lock_guard<std::mutex> lock(gateMutex);
	scanGate = std::move(gate);
}
#endif

LibraryLoader::LibraryLoader(LibrarySink &sink) : shared_(std::make_shared<Shared>())
{
	shared_->sink = &sink;
	shared_->cache.setBacking(LibraryDb::shared());
	shared_->loudness = std::make_shared<LoudnessAnalyser>(LibraryDb::shared());
}

LibraryLoader::~LibraryLoader()
{
	shutdown();
	std::thread thread;
	{
		std::lock_guard<std::mutex> lock(shared_->mutex);
		thread.swap(shared_->thread); // shut down: no request starts another
	}
	if (!thread.joinable())
		return;
	joinOrLeave(thread, shared_->mutex, shared_->jobDone, shared_->threadDone, kLeaveGrace);
}

void LibraryLoader::startThread(const std::shared_ptr<Shared> &shared)
{
	// mutex held. The thread starts with a request: a player that does not scan has none.
	startUnlessRunning(shared->thread, shared->threadDone, [shared] { run(shared); });
}

uint64_t LibraryLoader::requestPlaylist(std::vector<std::string> entries, bool shuffle, bool loop, ScanOptions options,
					bool follow, bool keepPlaying)
{
	Shared &s = *shared_;
	std::lock_guard<std::mutex> lock(s.mutex);
	// The stop of an update not yet installed is not lost to a newer one that would keep playing.
	if (!s.newestFinished && !s.newestKeepsPlaying)
		keepPlaying = false;
	s.newestKeepsPlaying = keepPlaying;
	const uint64_t ticket = ++s.lastTicket;
	s.newestSettings = ticket;
	s.newestOutcome = PlaylistOutcome();
	if (s.shuttingDown) {
		s.newestOutcome.superseded = true;
		s.newestFinished = true;
		s.jobDone.notify_all();
		return ticket;
	}
	s.newestFinished = false;
	// Older settings updates are dropped, queued or running; library loads keep their places.
	bool superseded = false;
	for (auto it = s.queue.begin(); it != s.queue.end();) {
		if (it->ticket != 0) {
			it = s.queue.erase(it);
			superseded = true;
		} else if (it->followScan) {
			it = s.queue.erase(it); // this update scans anew anyway
		} else {
			++it;
		}
	}
	if (s.runningSettings) {
		s.cancelRunning = true;
		superseded = true;
	}
	if (s.runningFollow)
		s.cancelRunning = true;
	s.lastSettingsRequest = std::chrono::steady_clock::now();
	Job job;
	job.entries = std::move(entries);
	job.ticket = ticket;
	job.shuffle = shuffle;
	job.loop = loop;
	job.afterBurst = superseded;
	job.options = options;
	job.follow = follow;
	job.keepPlaying = keepPlaying;
	s.queue.push_back(std::move(job));
	startThread(shared_);
	s.workReady.notify_one();
	return ticket;
}

bool LibraryLoader::playlistOutcome(uint64_t ticket, PlaylistOutcome &out, std::chrono::milliseconds wait)
{
	Shared &s = *shared_;
	// Without a wait (the video tick asks every frame) this never blocks, not even for an install in
	// progress: it answers at the next frame instead.
	std::unique_lock<std::mutex> lock(s.mutex, std::defer_lock);
	if (wait.count() == 0) {
		if (!lock.try_lock())
			return false;
	} else {
		lock.lock();
	}
	const auto ended = [&] { return ticket != s.newestSettings || s.newestFinished; };
	if (!s.jobDone.wait_for(lock, wait, ended))
		return false;
	if (ticket != s.newestSettings) {
		out = PlaylistOutcome();
		out.superseded = true;
	} else {
		out = s.newestOutcome;
	}
	return true;
}

void LibraryLoader::loadAsync(std::vector<std::string> entries, bool keepOnEmpty, std::function<void(LoadOutcome)> done)
{
	Shared &s = *shared_;
	{
		std::lock_guard<std::mutex> lock(s.mutex);
		if (!s.shuttingDown) {
			Job job;
			job.entries = std::move(entries);
			job.keepOnEmpty = keepOnEmpty;
			job.done = std::move(done);
			s.queue.push_back(std::move(job));
			startThread(shared_);
			s.workReady.notify_one();
			return;
		}
	}
	done(cancelledLoad());
}

bool LibraryLoader::load(std::vector<std::string> entries, std::string &message)
{
	struct Waiter
	{
		std::mutex mutex;
		std::condition_variable ready;
		bool done = false;
		LoadOutcome outcome;
	};
	auto waiter = std::make_shared<Waiter>();
	loadAsync(std::move(entries), false, [waiter](LoadOutcome outcome) {
		std::lock_guard<std::mutex> lock(waiter->mutex);
		waiter->outcome = std::move(outcome);
		waiter->done = true;
		waiter->ready.notify_all();
	});
	std::unique_lock<std::mutex> lock(waiter->mutex);
	waiter->ready.wait(lock, [&] { return waiter->done; });
	if (waiter->outcome.error)
		std::rethrow_exception(waiter->outcome.error);
	if (!waiter->outcome.ok)
		message = waiter->outcome.message;
	return waiter->outcome.ok;
}

LoaderProgress LibraryLoader::progress() const
{
	LoaderProgress p;
	p.scanning = shared_->scanning.load();
	p.files = shared_->progress.files.load();
	p.tagsRead = shared_->progress.tagsRead.load();
	p.followScans = shared_->followScans.load();
	std::shared_ptr<FolderWatch> watch;
	{
		std::lock_guard<std::mutex> lock(shared_->mutex);
		watch = shared_->watch;
	}
	p.watching = watch && watch->ready();
	return p;
}

void LibraryLoader::shutdown()
{
	Shared &s = *shared_;
	std::deque<Job> dropped;
	std::function<void(LoadOutcome)> running;
	std::shared_ptr<FolderWatch> watch;
	{
		// An install in progress ends first; none starts after.
		std::lock_guard<std::mutex> install(s.installMutex);
		s.sink = nullptr;
	}
	s.loudness->stop(); // its thread, even if this loader's own outlives it (a dead drive)
	{
		std::lock_guard<std::mutex> lock(s.mutex);
		s.shuttingDown = true;
		s.cancelRunning = true;
		s.following = false;
		watch.swap(s.watch); // ended below, outside the lock its thread may be waiting for
		dropped.swap(s.queue);
		running.swap(s.runningDone);
		if (!s.newestFinished) {
			s.newestFinished = true;
			s.newestOutcome = PlaylistOutcome();
			s.newestOutcome.superseded = true;
		}
		s.workReady.notify_all();
		s.jobDone.notify_all();
	}
	watch.reset();
	if (running)
		running(cancelledLoad());
	for (Job &job : dropped)
		if (job.done)
			job.done(cancelledLoad());
}

void LibraryLoader::run(std::shared_ptr<Shared> shared)
{
	Shared &s = *shared;
	nameThisThread("vmv-loader");
	lowerThreadPriority(); // a scan must never compete with the host's video and audio threads
	for (;;) {
		Job job;
		{
			std::unique_lock<std::mutex> lock(s.mutex);
			for (;;) {
				if (!s.workReady.wait_for(lock, kIdleExit,
							  [&] { return s.shuttingDown || !s.queue.empty(); }) ||
				    s.shuttingDown) {
					s.threadDone = true;
					s.jobDone.notify_all();
					return;
				}
				if (!s.queue.front().afterBurst)
					break;
				const auto due = s.lastSettingsRequest + kBurstPause;
				if (std::chrono::steady_clock::now() >= due)
					break;
				s.workReady.wait_until(lock, due); // a newer update moves the due time on
			}
			job = std::move(s.queue.front());
			s.queue.pop_front();
			s.runningSettings = job.ticket != 0;
			s.runningFollow = job.followScan;
			s.cancelRunning = false;
			s.progress.files = 0;
			s.progress.tagsRead = 0;
			s.scanning = true;
			s.runningDone = std::move(job.done);
		}
		runJob(shared, job);
		s.scanning = false;
	}
}

void LibraryLoader::runJob(const std::shared_ptr<Shared> &shared, Job &job)
{
	Shared &s = *shared;
	std::shared_ptr<const TrackList> tracks;
	std::exception_ptr error;
	bool cancelled = false;
	ScanReport report;
#ifdef VESPER_TEST_SEAMS
	{
		std::function<void(const std::atomic<bool> &)> gate;
		{
			std::lock_guard<std::mutex> lock(gateMutex);
			gate = scanGate;
		}
		if (gate)
			gate(s.cancelRunning);
	}
#endif
	if (!job.entries.empty()) {
		try {
			PlaylistScanner scanner(s.cache, s.cancelRunning, s.progress, job.options);
			tracks = scanner.scan(job.entries);
			report = scanner.report();
		} catch (const ScanCancelled &) {
			cancelled = true;
		} catch (...) {
			error = std::current_exception();
		}
	}

	LoadOutcome outcome = cancelledLoad();
	const bool settings = job.ticket != 0;
	bool keptPlaying = false;
	{
		std::lock_guard<std::mutex> lock(s.mutex);
		s.runningSettings = false;
		s.runningFollow = false;
		cancelled = cancelled || s.cancelRunning || (settings && job.ticket != s.newestSettings);
		if (cancelled)
			s.jobDone.notify_all();
	}
	if (!cancelled) {
		// Installed under the install lock alone: a settings update (which takes the loader's lock) never
		// waits for the new play order being drawn. Only this thread installs, so results land in the
		// order of the requests; a shutdown takes the install lock, so nothing lands after it.
		std::unique_lock<std::mutex> install(s.installMutex);
		// The library the loudness analysis learns next, told after the install lock is released: it looks
		// at the files, and a shutdown (the host's thread) takes that lock.
		bool tell = false;
		std::shared_ptr<const TrackList> told;
		if (s.sink && job.followScan) {
			// A failed rescan (the disk failing) keeps the library as it is; the next change tries again.
			if (!error) {
				const size_t count = tracks ? tracks->size() : 0;
				s.sink->followTrackList(tracks);
				tell = true;
				told = tracks;
				s.followScans++;
				if (!job.periodic || count != s.installedTracks) {
					char line[160];
					std::snprintf(line, sizeof line,
						      "library followed changes in its folders: %zu tracks (%.3f s)",
						      count, report.seconds);
					libraryLog(LibraryLogLevel::Info, line);
				}
				s.installedTracks = count;
			}
			install.unlock();
			if (tell)
				tellLoudness(s, told);
			follow(shared, job, report, !error);
		} else if (s.sink) {
			std::optional<LibraryFlags> flags;
			if (settings)
				flags = LibraryFlags{job.shuffle, job.loop};
			if (error) {
				s.sink->clearLibrary(flags);
				s.installedTracks = 0;
				tell = true;
				try {
					std::rethrow_exception(error);
				} catch (const std::exception &e) {
					outcome.message = e.what();
				} catch (...) {
					outcome.message = "scan failed";
				}
			} else if (job.entries.empty()) {
				s.sink->clearLibrary(flags);
				s.installedTracks = 0;
				tell = true;
				outcome.message = "Playlist is empty";
			} else if (job.keepOnEmpty && (!tracks || tracks->empty())) {
				outcome.message =
					"No audio found in playlist"; // a typo in a folder does not end the music
			} else if (job.keepPlaying && tracks && !tracks->empty() && s.sink->carryOnWith(tracks)) {
				outcome.message.clear();
				outcome.ok = true;
				keptPlaying = true;
				s.installedTracks = tracks->size();
				tell = true;
				told = tracks;
			} else {
				outcome.message.clear();
				outcome.ok = s.sink->installTrackList(tracks, outcome.message, flags);
				s.installedTracks = outcome.ok ? tracks->size() : 0;
				if (outcome.ok) {
					tell = true;
					told = tracks;
				}
			}
			outcome.error = error;
			install.unlock();
			if (tell)
				tellLoudness(s, told);
			follow(shared, job, report, !error);

			// The outcome is published once the state it describes is in.
			std::lock_guard<std::mutex> lock(s.mutex);
			if (settings && job.ticket == s.newestSettings) {
				s.newestFinished = true;
				s.newestOutcome.ok = outcome.ok;
				s.newestOutcome.failed = error != nullptr;
				s.newestOutcome.keptPlaying = keptPlaying;
				s.newestOutcome.message = outcome.message;
				s.newestOutcome.report = report;
			}
			s.jobDone.notify_all();
		}
	}
	std::function<void(LoadOutcome)> done;
	{
		std::lock_guard<std::mutex> lock(s.mutex);
		done.swap(s.runningDone); // unless a shutdown has answered it already
	}
	if (done)
		done(std::move(outcome));
}

void LibraryLoader::follow(const std::shared_ptr<Shared> &shared, const Job &job, const ScanReport &report,
			   bool installed)
{
	Shared &s = *shared;
	std::shared_ptr<FolderWatch> ended;
	std::shared_ptr<FolderWatch> watch;
	{
		std::lock_guard<std::mutex> lock(s.mutex);
		if (s.shuttingDown)
			return;
		if (!job.followScan) {
			// A settings update follows as it says; a library load follows as the update before it did.
			if (job.ticket != 0)
				s.following = job.follow;
			s.followEntries = job.entries;
			s.followOptions = job.options;
		}
		if (!s.following || s.followEntries.empty()) {
			ended.swap(s.watch);
		} else if (installed) {
			if (!s.watch) {
				std::weak_ptr<Shared> weak = shared;
				s.watch = std::make_shared<FolderWatch>([weak](bool periodic) {
					if (std::shared_ptr<Shared> alive = weak.lock())
						requestFollow(alive, periodic);
				});
			}
			watch = s.watch;
		}
	}
	ended.reset(); // outside the lock: its thread may be waiting for it
	if (watch)
		watch->watch(WatchSet{report.trees, report.folders});
}

void LibraryLoader::tellLoudness(Shared &s, const std::shared_ptr<const TrackList> &tracks)
{
	std::vector<std::string> paths;
	if (tracks) {
		paths.reserve(tracks->size());
		for (size_t i = 0; i < tracks->size(); i++)
			paths.push_back(tracks->path(i));
	}
	s.loudness->setLibrary(paths);
}

void LibraryLoader::requestFollow(const std::shared_ptr<Shared> &shared, bool periodic)
{
	Shared &s = *shared;
	std::lock_guard<std::mutex> lock(s.mutex);
	if (s.shuttingDown || !s.following)
		return;
	// One rescan waiting is enough, and any other request waiting scans anew.
	for (const Job &job : s.queue)
		if (job.followScan || job.ticket != 0)
			return;
	Job job;
	job.entries = s.followEntries;
	job.options = s.followOptions;
	job.followScan = true;
	job.periodic = periodic;
	s.queue.push_back(std::move(job));
	startThread(shared);
	s.workReady.notify_one();
}
