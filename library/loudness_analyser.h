#pragma once

#include "loudness_gain.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class AnalysisWorker;
class LibraryDb;

struct LoudnessStatus
{
	size_t tracks = 0;   // in the library
	size_t known = 0;    // whose loudness is known (tags, measured, or remembered from either)
	size_t measured = 0; // of which measured (here or before a restart)
	size_t failed = 0;   // that could not be decoded
	bool analysing = false;
};

// Learns the loudness of one source's library, one file at a time: the ones asked for first (the
// current and next tracks), then the rest in library order. For each file the database (library_db.h)
// is asked first, then its tags are read, and only when they give no track gain and peak is it decoded
// and measured; what is learnt goes back to the database. The learning runs on one low-priority thread
// for the whole module, which takes the sources that have work in turn and exists only while one has
// (a mode on and files left). Destroy returns at once: a file held by the system (a dead network drive)
// finishes on its own.
class LoudnessAnalyser
{
public:
	explicit LoudnessAnalyser(std::shared_ptr<LibraryDb> db);
	~LoudnessAnalyser();
	LoudnessAnalyser(const LoudnessAnalyser &) = delete;
	LoudnessAnalyser &operator=(const LoudnessAnalyser &) = delete;

	// The library's files (UTF-8 paths), after each installed scan.
	void setLibrary(const std::vector<std::string> &paths);
	// Files to learn before any other, in this order. False, doing nothing, when the analysis is busy with
	// its own state this moment (so that the host's threads never wait for it: ask again later).
	bool tryPrefer(const std::vector<std::string> &paths);
	// Learns only while a mode is on.
	void setMode(LoudnessMode mode);
	LoudnessMode mode() const;

	// The gain for a file of the library in the current mode by what is known now (Default while nothing is).
	ChosenGain gainFor(const std::string &path) const;
	// The same without waiting: false when the analysis is busy with its own state this moment.
	bool tryGainFor(const std::string &path, ChosenGain &gain) const;
	// Moves whenever something is learnt.
	uint64_t version() const;
	LoudnessStatus status() const;

	// Stops learning for this analysis (what is known stays readable); the destructor does it too.
	void stop();
	// The module goes: the worker's thread leaves (obs_module_unload).
	static void endWorker();

	// Tests only: waits until nothing is left to learn (or the time is up).
	bool waitIdle(int milliseconds) const;

private:
	friend class AnalysisWorker; // the module's thread that learns for every analysis (the .cpp)
	struct Shared;
	// Tells the module's worker that this analysis has work (when a mode is on); without `mayWait` only
	// when that needs no wait, false otherwise (the video tick asks again).
	bool wake(bool mayWait);
	static ChosenGain gainLocked(const Shared &s, const std::string &path);
	std::shared_ptr<Shared> shared_;
};
