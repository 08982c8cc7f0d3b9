#include "loudness_analyser.h"

#include "audio_files.h"
#include "ffmpeg_audio.h"
#include "library_db.h"
#include "library_log.h"
#include "loudness_tags.h"
#include "platform.h"
#include "thread_leave.h"

#include "player/track_path.h"

#include <algorithm>
#include <chrono>
#include <deque>

struct LoudnessAnalyser::Shared
{
	std::shared_ptr<LibraryDb> db;
	mutable std::mutex mutex;
	mutable std::condition_variable changed;
	std::condition_variable finished;
	bool stop = false;
	// The thread exists only while a mode is on and files wait: started (and taken by stop()) under
	// threadMutex, which the thread holds too while it makes sure nothing came as it leaves.
	std::mutex threadMutex;
	std::thread thread;
	std::atomic<bool> stopping{false};
	std::atomic<bool> threadLeft{false};               // left for want of work (set with both locks held)
	bool threadDone = false;                           // under `mutex`
	std::atomic<LoudnessMode> mode{LoudnessMode::Off}; // set without the lock (the host's threads)
	bool busy = false;                                 // learning a file now
	std::vector<std::string> library;
	size_t nextIndex = 0;           // where the walk through the library goes on
	std::deque<std::string> wanted; // asked for first
	std::unordered_map<std::string, LoudnessFacts> facts;
	std::unordered_map<std::string, FileStamp> stamps; // the version of each file the facts are of
	std::unordered_set<std::string> failed;
	// Each file's folder, and the files of each folder: an album is a folder.
	std::unordered_map<std::string, std::string> folderOf;
	std::unordered_map<std::string, std::vector<std::string>> albums;
	std::atomic<uint64_t> version{1};
	std::atomic<bool> cancel{false};
	bool warned = false; // once per source

	bool inLibrary(const std::string &path) const { return folderOf.count(path) != 0; }
	bool pending(const std::string &path) const { return !facts.count(path) && !failed.count(path); }
	// mutex held: the next file to learn, or false.
	bool pick(std::string &path)
	{
		while (!wanted.empty()) {
			path = wanted.front();
			wanted.pop_front();
			if (inLibrary(path) && pending(path))
				return true;
		}
		while (nextIndex < library.size()) {
			path = library[nextIndex++];
			if (pending(path))
				return true;
		}
		return false;
	}
};

namespace {

// A track's album is its folder: the path up to its file name.
std::string folderOfPath(const std::string &path)
{
	return path.substr(0, path.size() - fileNameOf(path).size());
}

// Learns one file: remembered, else its tags, else measured. False when it cannot be.
bool learn(LibraryDb *db, const std::string &path, const std::atomic<bool> &cancel, LoudnessFacts &facts,
	   FileStamp &stamp, std::string &error)
{
	stamp = stampOf(path);
	if (db && stamp.valid && db->findLoudness(stamp, facts))
		return true;
	OpenedFile file;
	if (!file.open(path)) {
		error = "cannot open the file";
		return false;
	}
	facts = LoudnessFacts();
	facts.tags = readLoudnessTags(file, asciiLower(fileExtension(path)));
	file.close();
	if (!facts.tagsSuffice()) {
		if (!measureLoudness(path, cancel, facts.measure, error))
			return false;
		facts.measured = true;
	}
	if (db && stamp.valid)
		db->storeLoudness(stamp, path, facts);
	return true;
}

} // namespace

LoudnessAnalyser::LoudnessAnalyser(std::shared_ptr<LibraryDb> db) : shared_(std::make_shared<Shared>())
{
	shared_->db = std::move(db);
}

void LoudnessAnalyser::wake(bool mayWait)
{
	Shared &s = *shared_;
	if (s.mode == LoudnessMode::Off)
		return;
	std::unique_lock<std::mutex> lock(s.threadMutex, std::defer_lock);
	if (mayWait)
		lock.lock();
	else if (!lock.try_lock())
		return; // it is leaving or being started this moment: the next ask starts it
	if (s.stopping)
		return;
	if (s.thread.joinable()) {
		if (!s.threadLeft)
			return; // it runs, and sees what changed within a second
		s.thread.join();
	}
	s.threadLeft = false;
	{
		std::lock_guard<std::mutex> state(s.mutex);
		s.threadDone = false;
	}
	s.thread = std::thread(run, shared_);
}

LoudnessAnalyser::~LoudnessAnalyser()
{
	stop();
}

void LoudnessAnalyser::stop()
{
	{
		std::lock_guard<std::mutex> lock(shared_->mutex);
		shared_->stop = true;
	}
	shared_->cancel = true;
	shared_->changed.notify_all();
	std::thread thread;
	{
		std::lock_guard<std::mutex> lock(shared_->threadMutex);
		shared_->stopping = true;
		thread.swap(shared_->thread);
	}
	if (thread.joinable())
		joinOrLeave(thread, shared_->mutex, shared_->finished, shared_->threadDone,
			    std::chrono::milliseconds(20));
}

void LoudnessAnalyser::setLibrary(const std::vector<std::string> &paths)
{
	// Built before taking the lock: a library of 100,000 files takes a while.
	std::vector<std::string> library = paths;
	std::unordered_map<std::string, std::string> folderOf;
	std::unordered_map<std::string, std::vector<std::string>> albums;
	folderOf.reserve(paths.size());
	for (const std::string &path : paths) {
		const std::string folder = folderOfPath(path);
		folderOf.emplace(path, folder);
		albums[folder].push_back(path);
	}
	// A file that changed since it was learnt is learnt again (looked at outside the lock too).
	std::vector<std::pair<std::string, FileStamp>> learnt;
	{
		std::lock_guard<std::mutex> lock(shared_->mutex);
		for (const auto &[path, stamp] : shared_->stamps)
			if (folderOf.count(path))
				learnt.emplace_back(path, stamp);
	}
	std::vector<std::string> changed;
	for (const auto &[path, stamp] : learnt)
		if (!(stampOf(path) == stamp))
			changed.push_back(path);

	{
		std::lock_guard<std::mutex> lock(shared_->mutex);
		Shared &s = *shared_;
		for (const std::string &path : changed) {
			s.facts.erase(path);
			s.stamps.erase(path);
		}
		s.library.swap(library);
		s.nextIndex = 0;
		s.folderOf.swap(folderOf);
		s.albums.swap(albums);
		// What was learnt stays for files still here; a file that could not be read is tried again.
		for (auto it = s.facts.begin(); it != s.facts.end();) {
			if (s.folderOf.count(it->first)) {
				++it;
			} else {
				s.stamps.erase(it->first);
				it = s.facts.erase(it);
			}
		}
		s.failed.clear();
		s.version++;
		s.changed.notify_all();
	}
	wake(true);
}

bool LoudnessAnalyser::tryPrefer(const std::vector<std::string> &paths)
{
	std::unique_lock<std::mutex> lock(shared_->mutex, std::try_to_lock);
	if (!lock.owns_lock())
		return false;
	for (auto it = paths.rbegin(); it != paths.rend(); ++it)
		if (!it->empty())
			shared_->wanted.push_front(*it);
	while (shared_->wanted.size() > 16)
		shared_->wanted.pop_back();
	shared_->changed.notify_all();
	lock.unlock();
	wake(false);
	return true;
}

void LoudnessAnalyser::setMode(LoudnessMode mode)
{
	// Never waits for the lock (a settings update on the host's thread); the analysis thread looks at
	// the mode at least once a second besides.
	shared_->mode = mode;
	shared_->version++;
	shared_->changed.notify_all();
	wake(true);
}

LoudnessMode LoudnessAnalyser::mode() const
{
	return shared_->mode.load();
}

ChosenGain LoudnessAnalyser::gainFor(const std::string &path) const
{
	std::lock_guard<std::mutex> lock(shared_->mutex);
	return gainLocked(*shared_, path);
}

bool LoudnessAnalyser::tryGainFor(const std::string &path, ChosenGain &gain) const
{
	std::unique_lock<std::mutex> lock(shared_->mutex, std::try_to_lock);
	if (!lock.owns_lock())
		return false;
	gain = gainLocked(*shared_, path);
	return true;
}

ChosenGain LoudnessAnalyser::gainLocked(const Shared &s, const std::string &path)
{
	const LoudnessMode mode = s.mode;
	const auto it = s.facts.find(path);
	const LoudnessFacts *track = it == s.facts.end() ? nullptr : &it->second;
	std::vector<const LoudnessFacts *> album;
	if (mode == LoudnessMode::Album) {
		const auto folder = s.folderOf.find(path);
		if (folder != s.folderOf.end()) {
			for (const std::string &member : s.albums.at(folder->second)) {
				const auto f = s.facts.find(member);
				album.push_back(f == s.facts.end() ? nullptr : &f->second);
			}
		}
	}
	return chooseGain(mode, track, album);
}

uint64_t LoudnessAnalyser::version() const
{
	return shared_->version.load(std::memory_order_acquire);
}

LoudnessStatus LoudnessAnalyser::status() const
{
	std::lock_guard<std::mutex> lock(shared_->mutex);
	LoudnessStatus st;
	st.tracks = shared_->library.size();
	st.known = shared_->facts.size();
	for (const auto &f : shared_->facts)
		st.measured += f.second.measured ? 1 : 0;
	st.failed = shared_->failed.size();
	st.analysing = shared_->busy;
	return st;
}

bool LoudnessAnalyser::waitIdle(int milliseconds) const
{
	std::unique_lock<std::mutex> lock(shared_->mutex);
	return shared_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
		return !shared_->busy && shared_->facts.size() + shared_->failed.size() >= shared_->library.size();
	});
}

void LoudnessAnalyser::run(std::shared_ptr<Shared> shared)
{
	nameThisThread("vmv-loudness");
	lowerThreadPriority();
	Shared &s = *shared;
	std::unique_lock<std::mutex> lock(s.mutex);
	for (;;) {
		std::string path;
		const auto work = [&] { return s.stop || (s.mode != LoudnessMode::Off && s.pick(path)); };
		// A second without work (the mode off, every file learnt) and the thread leaves; a mode set
		// without the lock is seen within that second, or by the check as it leaves.
		if (!s.changed.wait_for(lock, std::chrono::seconds(1), work)) {
			lock.unlock();
			std::lock_guard<std::mutex> starting(s.threadMutex);
			lock.lock();
			if (!work()) {
				s.threadLeft = true;
				s.threadDone = true;
				s.finished.notify_all();
				return;
			}
		}
		if (s.stop)
			break;
		s.busy = true;
		lock.unlock();
		LoudnessFacts facts;
		FileStamp stamp;
		std::string error;
		const bool ok = learn(s.db.get(), path, s.cancel, facts, stamp, error);
		lock.lock();
		s.busy = false;
		if (s.stop)
			break;
		if (!s.inLibrary(path)) {
			// The library changed meanwhile.
		} else if (ok) {
			s.facts[path] = facts;
			s.stamps[path] = stamp;
		} else if (!error.empty()) { // empty: cancelled
			s.failed.insert(path);
			if (!s.warned) {
				s.warned = true;
				std::string why;
				libraryLog(
					LibraryLogLevel::Warning,
					AudioDecoder::available(&why)
						? "loudness: " + path + " cannot be measured (" + error +
							  "); such tracks play at the default gain"
						: "loudness cannot be measured (" + why +
							  "): tracks without loudness tags play at the default gain");
			}
		}
		s.version++;
		s.changed.notify_all();
	}
	s.threadDone = true;
	s.finished.notify_all();
}
