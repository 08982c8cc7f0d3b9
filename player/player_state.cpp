/*
 * Reports what is playing and swaps the library it plays from. The current track is a detached one
 * or else the library track that queue names at index, and snapshots, path queries and the play
 * history all resolve it that way. Readers copy what they need under the mutex, or take a shared
 * pointer to the immutable list and search it unlocked. A new list has its order drawn first, then
 * library, requests and order change in one locked step, with counters raised so that readers
 * notice.
 */
#include "player.h"

bool Player::hasCurrent() const
{
	// index is -1 when nothing is chosen and can also stand one past the end, as when a request
	// starts during the order's last track.
	return index >= 0 && static_cast<size_t>(index) < queue.size();
}

// Call only when hasCurrent() is true. With queue {4, 0, 2} and index 1 the library position is 0.
size_t Player::currentPosition() const
{
	return queue[static_cast<size_t>(index)];
}

// The pointer leads to a member of the player, so use or copy it before the mutex is released.
const Track *Player::currentTrackLocked()
{
	if (detached)
		return &detachedTrack;
	if (!hasCurrent())
		return nullptr;
	// The tick and the audio callback take snapshots every frame and every packet: the current track is
	// unpacked once, when it changes, and copied from then on.
	const size_t at = currentPosition();
	// The position alone is not enough: in a new library the same number can mean another track.
	if (currentTrackVersion != libraryVersion || currentTrackPosition != at) {
		currentTrack = library->track(at);
		currentTrackVersion = libraryVersion;
		currentTrackPosition = at;
	}
	return &currentTrack;
}

void Player::observeLocked()
{
	played.observe(generation, currentTrackLocked(), state == PlayState::Playing);
}

// Clearing moving makes positionNow() return x itself, without adding the time since an older
// heardAt.
void Player::setPosition(double x)
{
	position = x;
	moving = false;
}

double Player::positionNow() const
{
	if (!moving || state != PlayState::Playing)
		return position;
	const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - heardAt).count();
	// Position 10.0 heard half a second ago gives 10.5, or 10.2 if that is the duration; a
	// duration of 0 sets no bound.
	const double now = position + std::max(0.0, elapsed);
	return duration > 0.0 ? std::min(now, duration) : now;
}

StateSnapshot Player::snapshot()
{
	std::lock_guard<std::mutex> lock(mutex);
	StateSnapshot snap;
	snap.playing = state == PlayState::Playing;
	snap.shuffle = shuffle;
	snap.loop = loop;
	snap.stopped = state == PlayState::Stopped;
	snap.position = positionNow();
	snap.duration = duration;
	snap.seekTo = seekTo;
	snap.index = index;
	snap.queueLength = static_cast<int32_t>(queue.size());
	snap.generation = generation;
	snap.startGeneration = generation - keptReorders;
	// A sum serves as one version because raising any of the three counters moves it.
	snap.orderVersion = generation + libraryVersion + orderChanges;
	snap.requestVersion = requestVersion;
	snap.requestSerial = requests.lastSerial();
	if (playingRequest)
		snap.requester = currentRequest.requester;
	if (const Track *current = currentTrackLocked()) {
		snap.track = *current;
		snap.hasTrack = true;
	}
	return snap;
}

uint64_t Player::trackGeneration()
{
	std::lock_guard<std::mutex> lock(mutex);
	return generation;
}

bool Player::currentTrackPath(std::string &path)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (detached)
		path = detachedTrack.path;
	else if (!hasCurrent())
		return false;
	else
		path = library->path(currentPosition());
	return !path.empty();
}

bool Player::findTrackById(const std::string &id, std::string &path, std::string &coverPath)
{
	std::shared_ptr<const TrackList> tracks;
	{
		std::lock_guard<std::mutex> lock(mutex);
		tracks = library; // the list is immutable: look it up without holding the player
	}
	const int64_t found = tracks->find(id);
	if (found < 0)
		return false;
	path = tracks->path(static_cast<size_t>(found));
	coverPath = tracks->coverPath(static_cast<size_t>(found));
	return true;
}

void Player::clearPlayer()
{
	library = TrackList::emptyList();
	libraryVersion++;
	queue.clear();
	index = -1;
	detached = false;
	playingRequest = false;
	requests.clear();
	requestVersion++;
	state = PlayState::Stopped;
}

void Player::clearLibrary(std::optional<LibraryFlags> flags)
{
	// Declared before the lock because locals are destroyed in reverse order.
	std::shared_ptr<const TrackList> old;
	std::lock_guard<std::mutex> lock(mutex);
	old = library; // freed after the lock is released
	// Must precede clearPlayer(), which wipes the track the history is shown here.
	observeLocked();
	clearPlayer();
	if (flags) {
		shuffle = flags->shuffle;
		loop = flags->loop;
	}
}

bool Player::installTrackList(std::shared_ptr<const TrackList> tracks, std::string &message,
			      std::optional<LibraryFlags> flags)
{
	// Handled before any lock is taken here, as clearLibrary() locks the same non-recursive mutex.
	if (!tracks || tracks->empty()) {
		clearLibrary(flags);
		message = "No audio found in playlist";
		return false;
	}
	// The new play order is drawn before the lock is taken: at 100,000 tracks that is most of the work.
	bool shuffled;
	if (flags) {
		shuffled = flags->shuffle;
	} else {
		std::lock_guard<std::mutex> lock(mutex);
		shuffled = shuffle;
	}
	DrawnOrder drawn = drawOrder(*tracks, shuffled, -1);
	{
		std::lock_guard<std::mutex> lock(mutex);
		observeLocked();
		if (flags) {
			shuffle = flags->shuffle;
			loop = flags->loop;
		}
		std::swap(library, tracks); // the old list and order are freed after the lock is released
		libraryVersion++;
		detached = false;
		playingRequest = false;
		// Looks the requests up in library, so it has to follow the swap.
		refreshRequestsLocked();
		if (shuffle == shuffled)
			applyOrder(drawn, false);
		else // changed meanwhile: draw again
			rebuildQueue(false);
		state = PlayState::Stopped;
		setPosition(0.0);
		duration = 0.0;
		seekTo = -1.0;
		generation++;
	}
	drawSpareOrder();
	return true;
}

std::shared_ptr<const TrackList> Player::libraryList()
{
	std::lock_guard<std::mutex> lock(mutex);
	return library;
}
