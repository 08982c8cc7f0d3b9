/*
 * Keeps tags, loudness and request queues in SQLite behind one connection per object, guarded by
 * its mutex. A call that reads or writes takes the mutex, has ensureOpen supply a connection, runs
 * its statements and hands the result code to failed. That only marks a corrupt database; the next
 * call's ensureOpen closes it, moves the file aside and starts a new one. Tags and loudness share
 * a row but are written separately, so each write must invalidate the other half when the file's
 * stamp has changed.
 */
#include "library_db.h"

#include "library_log.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>

namespace {

// The key is the file's identity alone, so a new version takes over the old one's row. has_tags
// and has_loudness say which half of the row holds good; the columns of an invalid half may still
// carry old values.
const char *const kSchema = "CREATE TABLE IF NOT EXISTS files("
			    "device INTEGER NOT NULL, inode INTEGER NOT NULL,"
			    "size INTEGER NOT NULL, modified INTEGER NOT NULL, changed INTEGER NOT NULL,"
			    "path TEXT, seen INTEGER NOT NULL,"
			    "has_tags INTEGER NOT NULL DEFAULT 0, artist TEXT, title TEXT, album TEXT,"
			    "has_loudness INTEGER NOT NULL DEFAULT 0,"
			    "track_gain REAL, track_peak REAL, album_gain REAL, album_peak REAL,"
			    "measured INTEGER NOT NULL DEFAULT 0, lufs REAL, peak_db REAL, seconds REAL,"
			    "PRIMARY KEY(device, inode)) WITHOUT ROWID;"
			    "CREATE TABLE IF NOT EXISTS requests(source TEXT NOT NULL, place INTEGER NOT NULL,"
			    "path TEXT NOT NULL, requester TEXT NOT NULL, saved INTEGER NOT NULL,"
			    "PRIMARY KEY(source, place)) WITHOUT ROWID";

// A row whose stamp differs from the one written is another version of the file: what it said of the
// old one goes.
#define SAME_VERSION "size=excluded.size AND modified=excluded.modified AND changed=excluded.changed"

// On the right of SET, a bare column name means the row as it was before the update, so the CASE
// tests still see the old stamp although size and times are assigned in the same statement.
// Storing size 120 over a row of size 100 sets has_loudness and measured to 0; with an equal stamp
// both keep their values.
const char *const kStoreTags =
	"INSERT INTO files(device, inode, size, modified, changed, seen, has_tags, artist, title, album) "
	"VALUES(?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8, ?9) ON CONFLICT(device, inode) DO UPDATE SET "
	"has_loudness=CASE WHEN " SAME_VERSION " THEN has_loudness ELSE 0 END,"
	"measured=CASE WHEN " SAME_VERSION " THEN measured ELSE 0 END,"
	"size=excluded.size, modified=excluded.modified, changed=excluded.changed, seen=excluded.seen,"
	"has_tags=1, artist=excluded.artist, title=excluded.title, album=excluded.album";
// The parameters are numbered so that bindStamp can fill 1 to 5 here too, with the day as 6. A row
// with another stamp does not match and keeps its old day.
const char *const kSeen = "UPDATE files SET seen=?6 WHERE device=?1 AND inode=?2 AND size=?3 AND modified=?4 AND "
			  "changed=?5";
// findLoudness reads these columns by position, so the order here and the indexes there must
// change together.
const char *const kFindLoudness =
	"SELECT track_gain, track_peak, album_gain, album_peak, measured, lufs, peak_db, seconds FROM files "
	"WHERE device=?1 AND inode=?2 AND size=?3 AND modified=?4 AND changed=?5 AND has_loudness=1";
// The mirror of kStoreTags: the loudness half is overwritten whole, and the tags survive only if
// the stamp is the same.
const char *const kStoreLoudness =
	"INSERT INTO files(device, inode, size, modified, changed, seen, path, has_loudness, track_gain, "
	"track_peak, album_gain, album_peak, measured, lufs, peak_db, seconds) "
	"VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
	"ON CONFLICT(device, inode) DO UPDATE SET "
	"has_tags=CASE WHEN " SAME_VERSION " THEN has_tags ELSE 0 END,"
	"size=excluded.size, modified=excluded.modified, changed=excluded.changed, seen=excluded.seen,"
	"path=excluded.path, has_loudness=1, track_gain=excluded.track_gain, track_peak=excluded.track_peak,"
	"album_gain=excluded.album_gain, album_peak=excluded.album_peak, measured=excluded.measured,"
	"lufs=excluded.lufs, peak_db=excluded.peak_db, seconds=excluded.seconds";

// Indexes into statements_, which has eight slots: a new entry must stay below 8. Since a slot is
// prepared once, an index must go with the same SQL wherever it is used.
enum Statement
{
	StoreTags,
	Seen,
	FindLoudness,
	StoreLoudness,
	Begin,
	Commit,
	Rollback
};

// Fills parameters 1 to 5, which the statements using it reserve for the stamp. SQLite integers
// are signed, so an inode above the signed range is stored as a negative number; equality still
// works, and forEachTags casts it back.
void bindStamp(sqlite3_stmt *st, const FileStamp &stamp)
{
	sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(stamp.device));
	sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(stamp.inode));
	sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(stamp.size));
	sqlite3_bind_int64(st, 4, stamp.modified);
	sqlite3_bind_int64(st, 5, stamp.changed);
}

// Infinity and NaN are stored as NULL, like a missing value. A loudness of minus infinity thus
// becomes NULL, and findLoudness turns it back into minus infinity.
void bindOptional(sqlite3_stmt *st, int at, bool has, double value)
{
	if (has && std::isfinite(value))
		sqlite3_bind_double(st, at, value);
	else
		sqlite3_bind_null(st, at);
}

// On NULL the value is left as the caller had it.
bool readOptional(sqlite3_stmt *st, int col, double &value)
{
	if (sqlite3_column_type(st, col) == SQLITE_NULL)
		return false;
	value = sqlite3_column_double(st, col);
	return true;
}

std::string text(sqlite3_stmt *st, int col)
{
	// The text is fetched before its byte count, because fetching may convert the column and
	// change the count.
	const unsigned char *t = sqlite3_column_text(st, col);
	return t ? std::string(reinterpret_cast<const char *>(t), static_cast<size_t>(sqlite3_column_bytes(st, col)))
		 : std::string();
}

bool isCorruption(int rc)
{
	// The low byte is the primary code; extended codes add detail above it. 267 & 0xff gives 11,
	// SQLITE_CORRUPT.
	rc &= 0xff;
	return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

// Guards the pointer below, not the database, which has a mutex of its own.
std::mutex sharedMutex;
std::shared_ptr<LibraryDb> sharedDb;

} // namespace

LibraryDb::LibraryDb(std::string path) : path_(std::move(path)) {}

LibraryDb::~LibraryDb()
{
	std::lock_guard<std::mutex> lock(mutex_);
	closeLocked();
}

// The same path keeps the present object and its open connection. Another path replaces it and an
// empty one clears it; whoever still holds the old pointer keeps that database alive until letting
// go.
void LibraryDb::configureShared(const std::string &path)
{
	std::lock_guard<std::mutex> lock(sharedMutex);
	if (!sharedDb || sharedDb->path() != path)
		sharedDb = path.empty() ? nullptr : std::make_shared<LibraryDb>(path);
}

std::shared_ptr<LibraryDb> LibraryDb::shared()
{
	std::lock_guard<std::mutex> lock(sharedMutex);
	return sharedDb;
}

// Whole days since the epoch, with no regard to the local time zone: 100 hours give day 4. The
// seen and saved columns hold this number.
int64_t LibraryDb::today()
{
	using namespace std::chrono;
	return duration_cast<hours>(system_clock::now().time_since_epoch()).count() / 24;
}

// Statements belong to their connection, so they are finalized before it closes. The slots are set
// to null so that statement() prepares them anew on the next connection, and a null db_ tells
// ensureOpen to open one. Harmless when nothing is open.
void LibraryDb::closeLocked()
{
	for (sqlite3_stmt *&st : statements_) {
		sqlite3_finalize(st);
		st = nullptr;
	}
	if (db_)
		sqlite3_close_v2(db_);
	db_ = nullptr;
}

// The connection must be closed before this is called, as both uses in ensureOpen see to.
bool LibraryDb::moveAside()
{
	const auto seconds =
		std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
			.count();
	const std::string aside = path_ + ".corrupt-" + std::to_string(seconds);
	std::error_code ec;
	std::filesystem::rename(pathFromUtf8(path_), pathFromUtf8(aside), ec);
	if (ec) {
		libraryLog(LibraryLogLevel::Warning,
			   "the library database " + path_ +
				   " could not be read and cannot be moved aside: " + ec.message());
		return false;
	}
	// These side files belong to the database just moved and must not be taken up by the new one
	// under the same name. They may not exist, so the error code is ignored.
	for (const char *suffix : {"-wal", "-shm"})
		std::filesystem::remove(pathFromUtf8(path_ + suffix), ec);
	libraryLog(LibraryLogLevel::Warning, "the library database " + path_ + " could not be read; it was moved to " +
						     aside + " and is built again");
	return true;
}

// One attempt at opening: check the file, set the journal mode, create the tables, prune old rows.
// db_ stays set only when the answer is Yes; the other outcomes close it again, so a further
// attempt starts clean.
LibraryDb::Opened LibraryDb::openFresh()
{
	std::error_code ec;
	std::filesystem::create_directories(pathFromUtf8(path_).parent_path(), ec);
	// SQLite's own locking is switched off because mutex_ already keeps the connection to one
	// thread at a time.
	if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
			    nullptr) != SQLITE_OK) {
		// A failed open usually still yields a handle, which carries the error and has to be
		// closed.
		const int rc = db_ ? sqlite3_errcode(db_) : SQLITE_CANTOPEN;
		closeLocked();
		return isCorruption(rc) ? Opened::Damaged : Opened::Failed;
	}
	// A statement that meets another connection's lock waits up to five seconds before it reports
	// busy.
	sqlite3_busy_timeout(db_, 5000);
	// Checked before anything is written: a damaged file answers "not ok" or fails here.
	sqlite3_stmt *check = nullptr;
	bool damaged = false, ok = false;
	if (sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
	    sqlite3_step(check) == SQLITE_ROW) {
		// A row that says anything but "ok" proves damage. Without a row both flags stay false,
		// and the error code decides below.
		ok = text(check, 0) == "ok";
		damaged = !ok;
	}
	sqlite3_finalize(check);
	// The chain stops at the first failure, so the error code read below is that step's own.
	ok = ok && sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
	     sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
	     sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
	if (ok) {
		// On day 20000 this deletes rows last seen before day 19940; one seen exactly 60 days ago
		// stays. The result is not looked at: the database opens even if pruning fails.
		const std::string day = std::to_string(today() - kPruneDays);
		const std::string prune =
			"DELETE FROM files WHERE seen < " + day + "; DELETE FROM requests WHERE saved < " + day;
		sqlite3_exec(db_, prune.c_str(), nullptr, nullptr, nullptr);
		return Opened::Yes;
	}
	// Some steps of opening meet another connection's lock without waiting for it (SQLite gives up at
	// once where waiting could deadlock): a busy file is no damaged one. Nor is one on a full disk or in a
	// folder we may not write: only SQLite's own word that the file is damaged moves it aside.
	const int rc = sqlite3_errcode(db_) & 0xff;
	closeLocked();
	if (damaged || isCorruption(rc))
		return Opened::Damaged;
	return rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? Opened::Busy : Opened::Failed;
}

// Tries at least once, then every 20 ms while the answer is Busy. The limit is tested between
// attempts, so one that itself waits for a lock can run past the five seconds.
LibraryDb::Opened LibraryDb::openPatiently()
{
	// Called on the library's own threads only: waiting here holds up no one of OBS's.
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	Opened opened = openFresh();
	while (opened == Opened::Busy && std::chrono::steady_clock::now() < until) {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		opened = openFresh();
	}
	return opened;
}

// Gives the caller an open db_ or false. corrupt_ is tested first because db_ still points to the
// damaged connection then. Once unusable_ is set, later calls return at once without touching the
// disk or logging again, for as long as this object lives.
bool LibraryDb::ensureOpen()
{
	if (corrupt_) {
		closeLocked();
		corrupt_ = false;
		if (!moveAside()) {
			unusable_ = true;
			return false;
		}
		unusable_ = openPatiently() != Opened::Yes;
		return !unusable_;
	}
	if (db_)
		return true;
	if (unusable_)
		return false;
	const Opened opened = openPatiently();
	if (opened == Opened::Yes)
		return true;
	if (opened == Opened::Busy)
		return false; // held by another connection for seconds: tried again at the next call
	// A damaged file, or not a database at all: moved aside and built again.
	std::error_code ec;
	// Just one new start: if the replacement cannot be opened either, the object gives up.
	if (opened == Opened::Damaged && std::filesystem::exists(pathFromUtf8(path_), ec) && moveAside() &&
	    openPatiently() == Opened::Yes)
		return true;
	unusable_ = true;
	libraryLog(LibraryLogLevel::Warning,
		   "the library database " + path_ +
			   " cannot be opened; tags and loudness are not kept across restarts");
	return false;
}

// Takes any result code, so callers can pass SQLITE_DONE or SQLITE_OK untested. It marks and does
// not close, because callers may still hold a statement of this connection.
void LibraryDb::failed(int rc)
{
	if (isCorruption(rc))
		corrupt_ = true;
}

// Prepares the slot's statement on first use and afterwards returns the same one; sql is not
// looked at again until closeLocked empties the slot. The statement stays owned by statements_, so
// callers must not finalize it.
sqlite3_stmt *LibraryDb::statement(int which, const char *sql)
{
	sqlite3_stmt *&st = statements_[which];
	if (!st && sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
		failed(sqlite3_errcode(db_));
		st = nullptr;
		return nullptr;
	}
	// A statement that has been stepped takes no new bindings until it is reset. Clearing makes a
	// parameter left unbound NULL instead of last time's value.
	sqlite3_reset(st);
	sqlite3_clear_bindings(st);
	return st;
}

// visit runs with the mutex held, so it must not call a method of this object that takes it: the
// mutex is not recursive and the thread would wait for itself.
void LibraryDb::forEachTags(const std::function<void(const FileStamp &, const TrackTags &, int64_t)> &visit)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!ensureOpen())
		return;
	sqlite3_stmt *st = nullptr;
	if (sqlite3_prepare_v2(db_,
			       "SELECT device, inode, size, modified, changed, artist, title, album, seen FROM files "
			       "WHERE has_tags=1",
			       -1, &st, nullptr) != SQLITE_OK) {
		failed(sqlite3_errcode(db_));
		return;
	}
	int rc;
	while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
		FileStamp stamp;
		stamp.device = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
		stamp.inode = static_cast<uint64_t>(sqlite3_column_int64(st, 1));
		stamp.size = static_cast<uint64_t>(sqlite3_column_int64(st, 2));
		stamp.modified = sqlite3_column_int64(st, 3);
		stamp.changed = sqlite3_column_int64(st, 4);
		stamp.valid = true;
		visit(stamp, TrackTags{text(st, 5), text(st, 6), text(st, 7)}, sqlite3_column_int64(st, 8));
	}
	// The loop also ends on an error; rows already visited are not taken back.
	failed(rc);
	sqlite3_finalize(st);
}

// Writes new tags and refreshes the day of unchanged files in one transaction: if a step fails,
// the whole batch is rolled back.
void LibraryDb::storeTags(const std::vector<std::pair<FileStamp, TrackTags>> &rows, const std::vector<FileStamp> &seen)
{
	if (rows.empty() && seen.empty())
		return;
	std::lock_guard<std::mutex> lock(mutex_);
	if (!ensureOpen())
		return;
	// IMMEDIATE takes the write lock now, so waiting for another writer happens here and not
	// midway through the batch.
	sqlite3_stmt *begin = statement(Begin, "BEGIN IMMEDIATE");
	if (!begin || sqlite3_step(begin) != SQLITE_DONE)
		return;
	const int64_t day = today();
	// Starts as done, so a call with no rows still goes on to the seen list and commits.
	int rc = SQLITE_DONE;
	for (const auto &row : rows) {
		sqlite3_stmt *st = statement(StoreTags, kStoreTags);
		if (!st || !row.first.valid)
			continue;
		bindStamp(st, row.first);
		sqlite3_bind_int64(st, 6, day);
		sqlite3_bind_text(st, 7, row.second.artist.c_str(), -1, SQLITE_TRANSIENT);
		sqlite3_bind_text(st, 8, row.second.title.c_str(), -1, SQLITE_TRANSIENT);
		sqlite3_bind_text(st, 9, row.second.album.c_str(), -1, SQLITE_TRANSIENT);
		if ((rc = sqlite3_step(st)) != SQLITE_DONE)
			break;
	}
	for (size_t i = 0; rc == SQLITE_DONE && i < seen.size(); i++) {
		sqlite3_stmt *st = statement(Seen, kSeen);
		if (!st)
			break;
		bindStamp(st, seen[i]);
		sqlite3_bind_int64(st, 6, day);
		// An update that matches no row also ends as done, so an unknown or changed file does not
		// stop the batch.
		rc = sqlite3_step(st);
	}
	sqlite3_stmt *end = rc == SQLITE_DONE ? statement(Commit, "COMMIT") : statement(Rollback, "ROLLBACK");
	if (end)
		sqlite3_step(end);
	failed(rc);
}

// False covers no row, a changed file and a failed query alike, and facts is then left untouched.
bool LibraryDb::findLoudness(const FileStamp &stamp, LoudnessFacts &facts)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!stamp.valid || !ensureOpen())
		return false;
	sqlite3_stmt *st = statement(FindLoudness, kFindLoudness);
	if (!st)
		return false;
	bindStamp(st, stamp);
	const int rc = sqlite3_step(st);
	if (rc != SQLITE_ROW) {
		failed(rc);
		return false;
	}
	LoudnessFacts f;
	f.tags.hasTrackGain = readOptional(st, 0, f.tags.trackGainDb);
	f.tags.hasTrackPeak = readOptional(st, 1, f.tags.trackPeak);
	f.tags.hasAlbumGain = readOptional(st, 2, f.tags.albumGainDb);
	f.tags.hasAlbumPeak = readOptional(st, 3, f.tags.albumPeak);
	f.measured = sqlite3_column_int(st, 4) != 0;
	// A silent file that was measured and one never measured both read as minus infinity;
	// f.measured tells them apart.
	const double inf = std::numeric_limits<double>::infinity();
	if (!readOptional(st, 5, f.measure.lufs))
		f.measure.lufs = -inf;
	if (!readOptional(st, 6, f.measure.peakDb))
		f.measure.peakDb = -inf;
	readOptional(st, 7, f.measure.seconds);
	// After one step the row is still open, and with it a read transaction; the reset ends it.
	sqlite3_reset(st);
	facts = f;
	return true;
}

void LibraryDb::storeLoudness(const FileStamp &stamp, const std::string &path, const LoudnessFacts &facts)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!stamp.valid || !ensureOpen())
		return;
	sqlite3_stmt *st = statement(StoreLoudness, kStoreLoudness);
	if (!st)
		return;
	bindStamp(st, stamp);
	sqlite3_bind_int64(st, 6, today());
	sqlite3_bind_text(st, 7, path.c_str(), -1, SQLITE_TRANSIENT);
	const LoudnessTags &t = facts.tags;
	bindOptional(st, 8, t.hasTrackGain, t.trackGainDb);
	bindOptional(st, 9, t.hasTrackPeak, t.trackPeak);
	bindOptional(st, 10, t.hasAlbumGain, t.albumGainDb);
	bindOptional(st, 11, t.hasAlbumPeak, t.albumPeak);
	sqlite3_bind_int(st, 12, facts.measured ? 1 : 0);
	// Without a measurement these three are stored as NULL, whatever facts.measure holds.
	bindOptional(st, 13, facts.measured, facts.measure.lufs);
	bindOptional(st, 14, facts.measured, facts.measure.peakDb);
	bindOptional(st, 15, facts.measured, facts.measure.seconds);
	const int rc = sqlite3_step(st); // a statement of its own is its own transaction
	sqlite3_reset(st);
	failed(rc);
}

// Returns the queue in its saved order. An empty result can mean no requests or no usable
// database, and an error midway returns the rows read so far.
std::vector<StoredRequest> LibraryDb::loadRequests(const std::string &source)
{
	std::vector<StoredRequest> out;
	std::lock_guard<std::mutex> lock(mutex_);
	if (!ensureOpen())
		return out;
	sqlite3_stmt *st = nullptr;
	if (sqlite3_prepare_v2(db_, "SELECT path, requester FROM requests WHERE source=?1 ORDER BY place", -1, &st,
			       nullptr) != SQLITE_OK) {
		failed(sqlite3_errcode(db_));
		return out;
	}
	sqlite3_bind_text(st, 1, source.c_str(), -1, SQLITE_TRANSIENT);
	int rc;
	while ((rc = sqlite3_step(st)) == SQLITE_ROW)
		out.push_back(StoredRequest{text(st, 0), text(st, 1)});
	failed(rc);
	sqlite3_finalize(st);
	return out;
}

void LibraryDb::storeRequests(const std::string &source, const std::vector<StoredRequest> &requests)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!ensureOpen())
		return;
	// One transaction: a reader sees the old queue or the new one.
	if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
		failed(sqlite3_errcode(db_));
		return;
	}
	// Null from the start, because both are finalized below even if preparing failed, and
	// finalizing null does nothing.
	sqlite3_stmt *clear = nullptr, *insert = nullptr;
	int rc = sqlite3_prepare_v2(db_, "DELETE FROM requests WHERE source=?1", -1, &clear, nullptr);
	if (rc == SQLITE_OK)
		rc = sqlite3_prepare_v2(
			db_, "INSERT INTO requests(source, place, path, requester, saved) VALUES(?1, ?2, ?3, ?4, ?5)",
			-1, &insert, nullptr);
	// rc passes from SQLITE_OK after preparing to SQLITE_DONE after a step. The loop and the
	// commit ask for SQLITE_DONE, so a failed prepare inserts nothing and rolls back.
	if (rc == SQLITE_OK) {
		sqlite3_bind_text(clear, 1, source.c_str(), -1, SQLITE_TRANSIENT);
		rc = sqlite3_step(clear);
	}
	const int64_t day = today();
	for (size_t i = 0; rc == SQLITE_DONE && i < requests.size(); i++) {
		sqlite3_reset(insert);
		sqlite3_bind_text(insert, 1, source.c_str(), -1, SQLITE_TRANSIENT);
		// The position is the key that loadRequests sorts by: three requests get places 0, 1 and
		// 2. An empty list just leaves the source without rows.
		sqlite3_bind_int64(insert, 2, static_cast<int64_t>(i));
		sqlite3_bind_text(insert, 3, requests[i].path.c_str(), -1, SQLITE_TRANSIENT);
		sqlite3_bind_text(insert, 4, requests[i].requester.c_str(), -1, SQLITE_TRANSIENT);
		sqlite3_bind_int64(insert, 5, day);
		rc = sqlite3_step(insert);
	}
	// Finalized before the transaction ends, so no statement is still in progress when it commits
	// or rolls back.
	sqlite3_finalize(clear);
	sqlite3_finalize(insert);
	failed(rc);
	sqlite3_exec(db_, rc == SQLITE_DONE ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
}
