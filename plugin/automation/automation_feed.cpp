/*
 * Turns snapshots of a source's playback into websocket events and now-playing files, on a thread
 * that leaves when idle. changed and lyricChanged compare with what was last noticed and touch no
 * shared state, so they take no lock but must stay on one thread. post and setFiles leave work in
 * Shared under its mutex, start the thread if need be and wake it; run takes the work out, then
 * emits and writes with the mutex released.
 */
#include "automation_feed.h"

#include "websocket_vendor.h"

#include "library/platform.h"
#include "library/thread_leave.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

// Owned jointly by the feed and its running thread, so a thread that outlives the feed still has
// its state, and what was announced carries over from one thread to the next.
struct AutomationFeed::Shared
{
	std::mutex mutex;
	std::condition_variable wake;
	std::condition_variable finished;
	bool stop = false;
	bool done = false;
	std::optional<NowPlaying> pending;
	std::optional<NowPlaying> last; // the last moment handled, shown again in a new folder
	std::string folder, lineTemplate;
	bool filesChanged = false;
	std::thread thread; // there only while moments come (started under the lock)

	// The thread's alone (one runs at a time): the files, and what the events last said (a track change
	// is another file current, a state change another of playing, paused and stopped).
	NowPlayingFiles files;
	bool announced = false;
	bool announcedTrack = false;
	std::string announcedPath;
	std::string announcedState;
	bool announcedLyric = false;
	std::string announcedLine;
};

namespace {

// The thread leaves once no moment has come for this long; the next one starts another.
constexpr std::chrono::seconds kIdleExit{1};

} // namespace

AutomationFeed::AutomationFeed() : shared_(std::make_shared<Shared>()) {}

void AutomationFeed::startLocked()
{
	if (!shared_->stop)
		startUnlessRunning(shared_->thread, shared_->done, [shared = shared_] { run(shared); });
}

AutomationFeed::~AutomationFeed()
{
	std::thread thread;
	{
		std::lock_guard<std::mutex> lock(shared_->mutex);
		shared_->stop = true;
		// Taken out under the lock, so that the wait below starts without holding the mutex the
		// thread needs to finish.
		thread.swap(shared_->thread);
	}
	shared_->wake.notify_all();
	if (thread.joinable())
		joinOrLeave(thread, shared_->mutex, shared_->finished, shared_->done, std::chrono::milliseconds(20));
}

void AutomationFeed::setFiles(const std::string &folder, const std::string &lineTemplate)
{
	{
		std::lock_guard<std::mutex> lock(shared_->mutex);
		if (shared_->folder == folder && shared_->lineTemplate == lineTemplate)
			return;
		shared_->folder = folder;
		shared_->lineTemplate = lineTemplate;
		shared_->filesChanged = true;
		startLocked();
	}
	shared_->wake.notify_all();
}

bool AutomationFeed::changed(const StateSnapshot &state)
{
	const StateSnapshot &was = noticed_;
	// The position is not compared: it moves while a track plays and would make nearly every tick
	// a change.
	const bool same = noticedAny_ && was.hasTrack == state.hasTrack && was.track.path == state.track.path &&
			  was.generation == state.generation && was.index == state.index &&
			  was.queueLength == state.queueLength && was.playing == state.playing &&
			  was.stopped == state.stopped && was.shuffle == state.shuffle && was.loop == state.loop &&
			  was.track.title == state.track.title && was.track.artist == state.track.artist &&
			  was.track.album == state.track.album && was.track.coverPath == state.track.coverPath &&
			  was.requestVersion == state.requestVersion && was.requestSerial == state.requestSerial &&
			  was.requester == state.requester;
	if (same)
		return false;
	noticedAny_ = true;
	noticed_ = state;
	return true;
}

bool AutomationFeed::lyricChanged(bool has, const std::string &line)
{
	if (has == noticedLyric_ && line == noticedLine_)
		return false;
	noticedLyric_ = has;
	noticedLine_ = line;
	return true;
}

void AutomationFeed::post(NowPlaying moment)
{
	{
		std::lock_guard<std::mutex> lock(shared_->mutex);
		// The older moment's requests go in front, so they are announced in the order queued:
		// pending A, B and a new C give A, B, C. The rest of the older moment is dropped.
		if (shared_->pending && !shared_->pending->queued.empty())
			moment.queued.insert(moment.queued.begin(), shared_->pending->queued.begin(),
					     shared_->pending->queued.end());
		shared_->pending = std::move(moment);
		startLocked();
	}
	shared_->wake.notify_all();
}

void AutomationFeed::run(std::shared_ptr<Shared> shared)
{
	nameThisThread("vmv-feed");
	Shared &s = *shared;
	NowPlayingFiles &files = s.files;
	bool &announced = s.announced;
	bool &announcedTrack = s.announcedTrack;
	std::string &announcedPath = s.announcedPath;
	std::string &announcedState = s.announcedState;

	std::unique_lock<std::mutex> lock(shared->mutex);
	for (;;) {
		// wait_for gives false when a second passes with nothing to do, which ends the thread;
		// stop ends it even with a moment still pending.
		if (!shared->wake.wait_for(lock, kIdleExit,
					   [&] { return shared->stop || shared->pending || shared->filesChanged; }) ||
		    shared->stop)
			break;
		const bool filesChanged = shared->filesChanged;
		shared->filesChanged = false;
		if (filesChanged)
			files.configure(shared->folder, shared->lineTemplate);
		std::optional<NowPlaying> moment = std::move(shared->pending);
		shared->pending.reset();
		// New file settings without a new moment are served from the last one, so the files need
		// not wait for the next change.
		if (moment)
			shared->last = moment;
		else if (filesChanged)
			moment = shared->last;
		lock.unlock();

		if (moment) {
			const StateSnapshot &state = moment->state;
			const std::string stateName = playbackStateName(state);
			// The first moment counts as a track change only when it has a track; its play state
			// is merely remembered, with no event.
			if (!announced || announcedTrack != state.hasTrack || announcedPath != state.track.path) {
				if (state.hasTrack || announced)
					emitTrackChanged(*moment);
				announcedTrack = state.hasTrack;
				announcedPath = state.track.path;
			}
			if (!announced || announcedState != stateName) {
				if (announced)
					emitPlaybackStateChanged(*moment);
				announcedState = stateName;
			}
			announced = true;
			// A line is announced as it begins, and once more (empty) when lines end or the track changes.
			if (moment->hasLyricLine != s.announcedLyric ||
			    (moment->hasLyricLine && moment->lyricLine != s.announcedLine)) {
				emitLyricsLine(*moment);
				s.announcedLyric = moment->hasLyricLine;
				s.announcedLine = moment->lyricLine;
			}
			for (const NowPlaying::Queued &q : moment->queued)
				emitRequestQueued(*moment, q.entry, q.position);
			files.write(*moment);
		}
		lock.lock();
	}
	// The lock is held from the last look at pending until done is set, so whoever posts next
	// finds done true and does not leave a moment to a thread that is going.
	shared->done = true;
	shared->finished.notify_all();
}
