#pragma once

#include "track.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Tracks viewers (or the streamer) asked for, in the order they play: before the play order goes on.
// Plain data under the player's lock; the rules are the source's settings.
struct RequestEntry
{
	Track track;
	std::string requester; // cleaned (requesterName); empty: the streamer, whom no limit holds
	uint64_t serial = 0;   // grows with every entry queued, so that a reader can ask what is new
};

// What POST /api/request and its likes get back.
struct RequestOutcome
{
	enum Status
	{
		Queued,
		NotFound,
		Refused
	} status = NotFound;
	std::string error; // Refused: why
	RequestEntry entry;
	size_t position = 0; // from 1 (0: playing now)
};

// An entry as kept across restarts.
struct StoredRequest
{
	std::string path;
	std::string requester;
};

struct RequestRules
{
	bool enabled = true;
	size_t perRequester = 3; // entries a requester may have waiting; 0: no limit
	size_t capacity = 50;    // entries in the queue at most
	size_t noRepeat = 10;    // a track played within the last this many is refused; 0: no window
};

enum class RequestRefusal
{
	None,
	Off,
	AlreadyQueued,
	PlayingNow,
	PlayedRecently,
	OverLimit,
	Full
};

// The refusal's text, for a chat bot to pass on (no requester's name in it).
std::string refusalText(RequestRefusal refusal, const RequestRules &rules);

// A requester's name as given, made safe to keep and show: control and formatting characters (bidi
// overrides, zero-width ones) removed, runs of spaces made one, trimmed, at most kMaxRequesterChars
// characters of valid UTF-8.
constexpr size_t kMaxRequesterChars = 32;
std::string requesterName(const std::string &given);

class RequestQueue
{
public:
	// What refuses a request of any track (requests off, the queue full, the requester at their limit):
	// known before the track is looked for.
	RequestRefusal precheck(const std::string &requester) const;
	// Whether the track may be queued for this requester; `current` is the track now playing (or null) and
	// `recent` the ids played before it, newest first.
	RequestRefusal check(const Track &track, const std::string &requester, const Track *current,
			     const std::vector<std::string> &recent) const;
	// Appends (no check); the entry's place, from 1. `announce`: among queuedSince's (not for entries
	// brought back from before a restart).
	size_t push(Track track, std::string requester, bool announce = true);
	// Puts an entry first (the streamer's "play now").
	void pushFront(Track track, std::string requester);
	bool popFront(RequestEntry &entry);
	bool remove(size_t position);      // from 1
	bool move(size_t from, size_t to); // from 1; to is the place it then has
	const std::deque<RequestEntry> &entries() const { return entries_; }
	// The entries queued after `serial`, oldest first (the ones that already played included, as long as
	// they are among the last kRecentQueued queued).
	std::vector<RequestEntry> queuedSince(uint64_t serial) const;
	uint64_t lastSerial() const { return serial_; }
	// Keeps the entries `keep` says yes to, updated by it (a new library: other fields, or gone).
	template <typename Keep>
	void filter(Keep keep)
	{
		std::deque<RequestEntry> kept;
		for (RequestEntry &e : entries_)
			if (keep(e))
				kept.push_back(std::move(e));
		entries_.swap(kept);
	}
	void clear() { entries_.clear(); }
	RequestRules rules;

private:
	static constexpr size_t kRecentQueued = 64;
	std::deque<RequestEntry> entries_;
	std::deque<RequestEntry> recentQueued_;
	uint64_t serial_ = 0;
	void remember(const RequestEntry &entry);
};
