/*
 * Reads the request rules from the settings and keeps a player's request queue in the library
 * database, leaving the loads and stores to a pool of one thread so that they take turns. restore
 * queues the load, whose result goes into a mailbox that tick empties once. From then on tick
 * compares the queue's version and the source's name with the last pair it noted, and queues a
 * store when either differs.
 */
#include "song_requests.h"

#include "library/blocking_pool.h"
#include "library/library_db.h"
#include "player/player.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// Shared by the keeper and its load job: the job's own reference keeps it alive if the keeper goes
// first.
struct RequestKeeper::Mailbox
{
	std::mutex mutex;
	bool read = false; // the kept queue was read (or there is no database)
	std::vector<StoredRequest> kept;
};

RequestRules readRequestRules(obs_data_t *settings)
{
	// Clamped while still signed: a stored -5 becomes 0, where a direct cast to size_t would give
	// a huge number.
	const auto number = [settings](const char *key, long long low, long long high) {
		return static_cast<size_t>(std::clamp<long long>(obs_data_get_int(settings, key), low, high));
	};
	RequestRules rules;
	rules.enabled = obs_data_get_bool(settings, "requests_enabled");
	rules.perRequester = number("requests_per_requester", 0, 100);
	rules.capacity = number("requests_queue_size", 1, 500);
	rules.noRepeat = number("requests_no_repeat", 0, 100);
	return rules;
}

namespace {

std::mutex storeMutex;
std::shared_ptr<BlockingPool> storePool; // made by the first job after load (or after endStore)

bool submitToStore(std::function<void()> job)
{
	std::shared_ptr<BlockingPool> pool;
	{
		std::lock_guard<std::mutex> lock(storeMutex);
		if (!storePool)
			storePool = std::make_shared<BlockingPool>(1);
		// The copy keeps the pool alive through submit, outside the lock, even when endStore takes
		// it out meanwhile.
		pool = storePool;
	}
	return pool->submit(std::move(job));
}

} // namespace

RequestKeeper::RequestKeeper() : mailbox_(std::make_shared<Mailbox>()) {}

void RequestKeeper::endStore()
{
	std::shared_ptr<BlockingPool> pool;
	{
		std::lock_guard<std::mutex> lock(storeMutex);
		// Taken out under the lock but stopped after it, so submitToStore never waits for the
		// stop.
		pool.swap(storePool);
	}
	if (pool)
		pool->stop();
}

void RequestKeeper::restore(const std::string &sourceName)
{
	std::shared_ptr<LibraryDb> db = LibraryDb::shared();
	if (!db) {
		std::lock_guard<std::mutex> lock(mailbox_->mutex);
		// Without a database the empty mailbox counts as read; otherwise tick would wait for it
		// forever.
		mailbox_->read = true;
		return;
	}
	submitToStore([db, mailbox = mailbox_, sourceName] {
		std::vector<StoredRequest> kept = db->loadRequests(sourceName);
		std::lock_guard<std::mutex> lock(mailbox->mutex);
		mailbox->kept = std::move(kept);
		mailbox->read = true;
	});
}

void RequestKeeper::tick(Player &player, const StateSnapshot &state, const char *name)
{
	const char *sourceName = name ? name : "";
	if (!restored_) {
		// Nothing is saved before the kept queue is back: it would be written over.
		std::unique_lock<std::mutex> lock(mailbox_->mutex, std::try_to_lock);
		// The video thread never waits here: if the job holds the mailbox or has not filled it, a
		// later tick looks again.
		if (!lock.owns_lock() || !mailbox_->read)
			return;
		std::vector<StoredRequest> kept = std::move(mailbox_->kept);
		lock.unlock();
		restored_ = true;
		savedName_ = sourceName;
		savedVersion_ = state.requestVersion;
		if (!kept.empty())
			player.restoreRequests(std::move(kept));
		return;
	}
	if (state.requestVersion == savedVersion_ && savedName_ == sourceName)
		return;
	// Renamed from A to B, the queue under A is emptied, then stored under B. Empty when the name
	// is unchanged or the last one was empty, and then nothing is cleared.
	const std::string renamedFrom = savedName_ == sourceName ? std::string() : savedName_;
	savedVersion_ = state.requestVersion;
	savedName_ = sourceName;
	std::shared_ptr<LibraryDb> db = LibraryDb::shared();
	if (!db)
		return;
	submitToStore([db, sourceName = savedName_, renamedFrom, requests = player.requestsToStore()] {
		if (!renamedFrom.empty())
			db->storeRequests(renamedFrom, {});
		db->storeRequests(sourceName, requests);
	});
}
