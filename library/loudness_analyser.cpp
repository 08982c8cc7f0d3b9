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
	bool queued = false;                               // on the module's worker's list (under the worker's lock)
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
	// mutex held: whether a pick may find something (what pick() has passed over stays passed).
	bool mayHaveWork() const
	{
		return !stop && mode != LoudnessMode::Off && (!wanted.empty() || nextIndex < library.size());
	}
	// Learns the next file, on the worker's thread; false when there is none to learn now.
	bool learnOne();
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

// One thread for the whole module learns for every source's analysis in turn, a file at a time, at low
// priority: however many sources ask, the disk and the CPU see one analysis. It exists only while an
// analysis has work, and leaves a second after the last has none.
class AnalysisWorker
{
public:
	static AnalysisWorker &get()
	{
		static auto *worker = new AnalysisWorker; // never destroyed: no thread is joined at exit
		return *worker;
	}

	// An analysis has work (after changing it under its own lock). False when `mayWait` is false and the
	// worker is busy with its list this moment: the caller asks again.
	bool want(const std::shared_ptr<LoudnessAnalyser::Shared> &analysis, bool mayWait)
	{
		std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
		if (mayWait)
			lock.lock();
		else if (!lock.try_lock())
			return false;
		if (!analysis->queued) {
			analysis->queued = true;
			list_.push_back(analysis);
		}
		if (!running_) {
			running_ = true; // the last one, if any, has left and let go of itself
			thread_ = std::thread([this, generation = generation_] { run(generation); });
		}
		wake_.notify_one();
		return true;
	}

	// The module goes: the thread leaves (a file held by a drive that stopped answering is left to finish
	// on its own, and the module stays loaded for it).
	void end()
	{
		std::unique_lock<std::mutex> lock(mutex_);
		const uint64_t ending = generation_++;
		list_.clear();
		wake_.notify_all();
		if (!running_)
			return; // no thread, or one that left on its own
		const bool left =
			done_.wait_for(lock, std::chrono::milliseconds(20), [&] { return exited_ == ending; });
		running_ = false; // the next want (a module loaded again) starts another
		if (left) {
			thread_.join();
		} else {
			keepModuleLoaded();
			thread_.detach();
		}
	}

private:
	void run(uint64_t generation)
	{
		nameThisThread("vmv-loudness");
		lowerThreadPriority();
		size_t turn = 0;
		std::unique_lock<std::mutex> lock(mutex_);
		for (;;) {
			if (generation != generation_)
				break;
			if (list_.empty() && (!wake_.wait_for(lock, std::chrono::seconds(1), [&] {
				    return generation != generation_ || !list_.empty();
			    }) || generation != generation_))
				break;
			const size_t at = turn++ % list_.size();
			std::shared_ptr<LoudnessAnalyser::Shared> analysis = list_[at].lock();
			if (analysis) {
				lock.unlock();
				const bool learnt = analysis->learnOne();
				lock.lock();
				if (generation != generation_)
					break;
				if (learnt)
					continue;
			}
			// list_[at] is still this analysis: only this thread removes entries (and end(), which moves
			// the generation); want() only appends. Off the list unless work came meanwhile: who brings
			// work asks after changing it, so it is seen here, or asks again once this lock is free.
			bool keep = false;
			if (analysis) {
				std::lock_guard<std::mutex> state(analysis->mutex);
				keep = analysis->mayHaveWork();
				analysis->queued = keep;
			}
			if (!keep)
				list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(at));
		}
		if (generation == generation_) {
			// Left for want of work: nobody joins it, so it lets go of itself.
			running_ = false;
			thread_.detach();
		} else {
			exited_ = generation; // end() joins it
		}
		done_.notify_all();
	}

	std::mutex mutex_;
	std::condition_variable wake_, done_;
	std::vector<std::weak_ptr<LoudnessAnalyser::Shared>> list_; // the analyses that have work
	std::thread thread_;
	bool running_ = false;
	uint64_t generation_ = 0; // moves when the module goes: a thread of an older one leaves
	uint64_t exited_ = ~0ull; // the generation whose thread left because it moved
};

bool LoudnessAnalyser::Shared::learnOne()
{
	std::unique_lock<std::mutex> lock(mutex);
	std::string path;
	if (stop || mode == LoudnessMode::Off || !pick(path))
		return false;
	busy = true;
	lock.unlock();
	LoudnessFacts facts;
	FileStamp stamp;
	std::string error;
	const bool ok = learn(db.get(), path, cancel, facts, stamp, error);
	lock.lock();
	busy = false;
	finished.notify_all();
	if (stop)
		return false;
	if (!inLibrary(path)) {
		// The library changed meanwhile.
	} else if (ok) {
		this->facts[path] = facts;
		stamps[path] = stamp;
	} else if (!error.empty()) { // empty: cancelled
		failed.insert(path);
		if (!warned) {
			warned = true;
			std::string why;
			libraryLog(LibraryLogLevel::Warning,
				   AudioDecoder::available(&why)
					   ? "loudness: " + path + " cannot be measured (" + error +
						     "); such tracks play at the default gain"
					   : "loudness cannot be measured (" + why +
						     "): tracks without loudness tags play at the default gain");
		}
	}
	version++;
	changed.notify_all();
	return true;
}

LoudnessAnalyser::LoudnessAnalyser(std::shared_ptr<LibraryDb> db) : shared_(std::make_shared<Shared>())
{
	shared_->db = std::move(db);
}

void LoudnessAnalyser::endWorker()
{
	AnalysisWorker::get().end();
}

bool LoudnessAnalyser::wake(bool mayWait)
{
	if (shared_->mode == LoudnessMode::Off)
		return true;
	return AnalysisWorker::get().want(shared_, mayWait);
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
	// A file being learnt for it stops at its next packet; one held by a drive that stopped answering is
	// left to finish (the worker holds its own share of the state).
	std::unique_lock<std::mutex> lock(shared_->mutex);
	if (!shared_->finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return !shared_->busy; }))
		keepModuleLoaded();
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
	return wake(false);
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
