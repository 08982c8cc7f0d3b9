#pragma once

#include "loudness_gain.h"
#include "platform.h"
#include "tag_reader.h"

#include "player/request_queue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// What the scans read and the analysis measured, kept across restarts: one SQLite database in the module's
// config folder, shared by every source (and by another process on the same folder). A row belongs to one
// version of one file (FileStamp): found only while the file keeps its identity, size and times, and
// replaced when it changed. Rows not seen for kPruneDays are dropped when the database opens.
//
// Nothing happens on construction: the file is opened by the first call, which must come from a thread of
// the library's own (a scan, the analysis), never from one of the host's. Crash-safe (write-ahead log,
// every write in a transaction). A database that cannot be read is moved aside as "<name>.corrupt-<time>"
// with a warning and started afresh; one that cannot be opened at all leaves every call answering
// nothing, so the music plays on. Calls are serialized.
class LibraryDb
{
public:
	static constexpr int kPruneDays = 60;

	explicit LibraryDb(std::string path);
	~LibraryDb();
	LibraryDb(const LibraryDb &) = delete;
	LibraryDb &operator=(const LibraryDb &) = delete;

	// The module's database: configured once at load (nothing is opened then), shared by every source.
	static void configureShared(const std::string &path);
	static std::shared_ptr<LibraryDb> shared(); // null when not configured

	// Tags: every row's at once (a scan's start: one query instead of one a file), with the day each row was
	// last seen, so a scan refreshes it at most once a day.
	void forEachTags(const std::function<void(const FileStamp &, const TrackTags &, int64_t seenDay)> &visit);
	void storeTags(const std::vector<std::pair<FileStamp, TrackTags>> &rows, const std::vector<FileStamp> &seen);

	// Loudness: tags read and, when measured, the measurement.
	bool findLoudness(const FileStamp &stamp, LoudnessFacts &facts);
	void storeLoudness(const FileStamp &stamp, const std::string &path, const LoudnessFacts &facts);

	// A source's song requests, in order, kept under its name (a queue saved replaces the one before).
	std::vector<StoredRequest> loadRequests(const std::string &source);
	void storeRequests(const std::string &source, const std::vector<StoredRequest> &requests);

	static int64_t today();
	const std::string &path() const { return path_; }

private:
	bool ensureOpen(); // mutex held
	enum class Opened
	{
		Yes,
		Busy,    // another connection held a lock a moment: nothing wrong with the file
		Damaged, // damaged, or not a database
		Failed   // not usable here (a full disk, a read-only folder), though nothing says it is damaged
	};
	Opened openFresh();     // mutex held
	Opened openPatiently(); // openFresh, tried again while another connection holds a lock
	void closeLocked();     // mutex held
	bool moveAside();       // mutex held; false when the file could not be moved
	void failed(int rc);    // mutex held: a corrupt file is moved aside at the next call
	sqlite3_stmt *statement(int which, const char *sql);

	std::string path_;
	std::mutex mutex_;
	sqlite3 *db_ = nullptr;
	bool unusable_ = false; // opening failed even afresh: stay quiet
	bool corrupt_ = false;
	sqlite3_stmt *statements_[8] = {};
};
