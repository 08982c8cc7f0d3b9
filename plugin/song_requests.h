#pragma once

#include "player/request_queue.h"
#include "player/state_snapshot.h"

#include <obs-module.h>

#include <cstdint>
#include <memory>
#include <string>

class BlockingPool;
class Player;

// The rules of the source's request queue, from its settings ("requests_enabled",
// "requests_per_requester", "requests_queue_size", "requests_no_repeat").
RequestRules readRequestRules(obs_data_t *settings);

// Keeps one source's request queue across restarts, in the module's library database under the source's
// name: read once at create, written whenever the queue changed (seen by the video tick). Every source's
// reads and writes take turns on one thread of the module's, there while it has work (so a source made
// again under a name reads what the one before it wrote last); a job owns what it touches, so a source
// removed meanwhile waits for nothing.
class RequestKeeper
{
public:
	RequestKeeper();
	RequestKeeper(const RequestKeeper &) = delete;
	RequestKeeper &operator=(const RequestKeeper &) = delete;

	void restore(const std::string &sourceName);
	// Video thread: hands a restored queue to the player, and saves the queue when it changed.
	void tick(Player &player, const StateSnapshot &state, const char *sourceName);
	// obs_module_unload: the thread leaves with the module.
	static void endStore();

private:
	struct Mailbox;
	std::shared_ptr<Mailbox> mailbox_;
	bool restored_ = false;
	uint64_t savedVersion_ = 0;
	std::string savedName_;
};
