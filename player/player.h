#pragma once

#include "library_sink.h"
#include "play_history.h"
#include "request_queue.h"
#include "state_snapshot.h"
#include "track.h"
#include "track_list.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The player state of one source: the library, its play order, the current track and what plays, under
// one plain mutex that is never held across a scan, a request or a call into the host. The loader hands
// it new libraries through LibrarySink; the hub, the server's routes and the plug-in read and command it.
class Player final : public LibrarySink
{
public:
	// What the player does. The state document shows it as its two flags "playing" and "stopped".
	enum class PlayState
	{
		Stopped, // at the start of the current track, or nothing loaded
		Playing,
		Paused
	};

	Player() = default;
	Player(const Player &) = delete;
	Player &operator=(const Player &) = delete;

	// Read side (player_state.cpp)
	StateSnapshot snapshot();
	uint64_t trackGeneration();
	bool currentTrackPath(std::string &path);
	bool findTrackById(const std::string &id, std::string &path, std::string &coverPath);
	// (up_next.cpp) The next tracks of the play order after the current one (across wraps when loop is on,
	// as far as the coming orders are known), and the tracks played before the current one, newest first.
	std::vector<Track> upNext(size_t limit);
	std::vector<Track> history(size_t limit);
	// The library as it is now (immutable; shared, not copied).
	std::shared_ptr<const TrackList> libraryList();

	// Commands (player_commands.cpp)
	void play();
	void pause();
	void togglePlay();
	void stop();
	void restart();
	void next();
	void previous();
	void seek(double seconds);
	void clearSeek();
	void setProgress(double position, double duration);
	// The position heard this moment (or `inSeconds` from now): while the player plays, it moves on with
	// the clock until the next report (so that the state says where the sound is between two reports).
	void reportHeard(double position, double duration, double inSeconds = 0.0);
	void reportProgress(double position, double duration, bool ended);
	void setShuffle(bool enabled);
	void setLoop(bool enabled);
	// Makes the track at this path current (its first place in the play order) at this position: Playing
	// with a seek there pending, or else Paused there (Stopped at 0) with no seek, which is the caller's
	// to make once it plays. False, and nothing changed, when it is not in the library.
	bool cue(const std::string &path, double seconds, bool play);

	// Requests (player_requests.cpp). A request of a track in the library, by a requester (cleaned here),
	// checked against the rules; `playNow` (the streamer's) puts it first and plays it at once.
	RequestOutcome requestTrack(const std::string &id, const std::string &requester, bool playNow = false);
	// The waiting entries in order, and the one playing now (when the current track is a request).
	std::vector<RequestEntry> requestList(std::optional<RequestEntry> *playing = nullptr);
	// Why a request by this requester would be refused whatever it asks for (the message), or false.
	bool refusesAnyRequest(const std::string &requester, std::string &error);
	bool removeRequest(size_t position);      // from 1
	bool moveRequest(size_t from, size_t to); // from 1
	void setRequestRules(const RequestRules &rules);
	std::vector<RequestEntry> requestsQueuedSince(uint64_t serial);
	// What to keep across a restart, and what was kept: restored entries wait for a library that holds
	// their files (the first library installed), and go before those asked for since.
	std::vector<StoredRequest> requestsToStore();
	void restoreRequests(std::vector<StoredRequest> stored);

	// State document (state_json.cpp)
	std::string stateJson();

	// New libraries (player_state.cpp)
	bool installTrackList(std::shared_ptr<const TrackList> tracks, std::string &message,
			      std::optional<LibraryFlags> flags = std::nullopt) override;
	void clearLibrary(std::optional<LibraryFlags> flags = std::nullopt) override;
	// (library_follow.cpp)
	void followTrackList(std::shared_ptr<const TrackList> tracks) override;
	bool carryOnWith(std::shared_ptr<const TrackList> tracks) override;

private:
	void advance();                    // lock held
	void playLocked();                 // lock held
	void clearPlayer();                // lock held: empty library and queue, no track, Stopped
	void dropDetached();               // lock held: the detached track's follower becomes current
	bool hasCurrent() const;           // lock held: index lies within the queue
	size_t currentPosition() const;    // lock held, hasCurrent(): the current track's library position
	const Track *currentTrackLocked(); // lock held: the current track unpacked, or null
	void observeLocked();              // lock held: shows this moment to the history
	void setPosition(double x);        // lock held: a position that stands still until reported again
	bool startRequestLocked();         // lock held: the first request becomes current, if there is one
	void resolveRestoredLocked();      // lock held: restored entries found in the library are queued
	void refreshRequestsLocked();      // lock held: a new library; requests of files it lacks are dropped
	double positionNow() const;        // lock held

	// Play orders (play_order.cpp). Drawing one is O(n), so it happens outside the lock wherever the
	// caller allows; under the lock an order drawn ahead is only swapped in.
	struct DrawnOrder
	{
		std::vector<uint32_t> order;
		int64_t keepGroup = -1; // the id group looked for in it, or -1
		int32_t keepIndex = -1; // that group's first position in it
	};
	static DrawnOrder drawOrder(const TrackList &tracks, bool shuffled, int64_t keepGroup);
	int64_t currentGroup() const;                         // lock held: the current track's id group, or -1
	void applyOrder(DrawnOrder &drawn, bool keepCurrent); // lock held; drawn gets the old queue
	void rebuildQueue(bool keepCurrent);                  // lock held
	void drawSpareOrder();                                // lock not held
	// A new round's order that would begin with the track of id group `last` (the round just ended) starts
	// with another instead: a shuffled loop never plays one track twice in a row across rounds.
	static void avoidFirst(std::vector<uint32_t> &order, const TrackList &tracks, int64_t last);

	// The play order a followed library gets (library_follow.cpp), drawn outside the lock.
	struct FollowedOrder
	{
		std::vector<uint32_t> queue;
		int32_t index = -1;       // the current track's place, or (currentGone) the next one's
		bool currentGone = false; // the current track's file is no longer in the library
	};
	static FollowedOrder followOrder(const TrackList &old, const std::vector<uint32_t> &oldQueue, int32_t index,
					 bool detached, bool shuffled, const TrackList &tracks);

	std::mutex mutex;
	std::shared_ptr<const TrackList> library = TrackList::emptyList();
	std::vector<uint32_t> queue; // the play order: positions in library
	uint64_t libraryVersion = 1; // grows with every library swapped in
	// A shuffled order of the library drawn ahead, so that a wrap with loop on swaps it in instead of
	// drawing under the lock.
	std::vector<uint32_t> spareOrder;
	uint64_t spareVersion = 0;
	// The current track unpacked, for snapshots: valid for currentTrackVersion and currentTrackPosition.
	Track currentTrack;
	uint64_t currentTrackVersion = 0;
	size_t currentTrackPosition = 0;
	int32_t index = -1;
	// The current track's file left the library while it played: it plays on from detachedTrack, and index
	// already names the track that follows it.
	bool detached = false;
	Track detachedTrack;
	PlayState state = PlayState::Stopped;
	PlayHistory played;
	RequestQueue requests;
	std::vector<StoredRequest> pendingRestore;
	// The current track is a request (then detached, with detachedTrack its track).
	bool playingRequest = false;
	RequestEntry currentRequest;
	uint64_t requestVersion = 0; // moves with every change of the requests or of the one playing
	bool shuffle = true;
	bool loop = true;
	double position = 0.0;
	double duration = 0.0;
	std::chrono::steady_clock::time_point heardAt{}; // when `position` was heard, while it moves on
	bool moving = false;
	double seekTo = -1.0;
	uint64_t generation = 0;
	// New orders that kept the current track (generation moved, the track did not start anew), and other
	// changes of what follows it (see StateSnapshot).
	uint64_t keptReorders = 0;
	uint64_t orderChanges = 0;
};
