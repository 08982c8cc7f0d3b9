#include "player.h"
#include "shuffle.h"

#include <numeric>

// A library swapped in because its folders changed: the player goes on where it was.

namespace {

// Where an old track is in the new library, or -1; each new position is handed out once.
int64_t placeOf(const TrackList &old, size_t position, const TrackList &tracks, std::vector<bool> &taken)
{
	const int64_t found = tracks.find(old.id(position));
	if (found < 0 || taken[static_cast<size_t>(found)])
		return -1;
	taken[static_cast<size_t>(found)] = true;
	return found;
}

} // namespace

Player::FollowedOrder Player::followOrder(const TrackList &old, const std::vector<uint32_t> &oldQueue, int32_t index,
					  bool detached, bool shuffled, const TrackList &tracks)
{
	FollowedOrder out;
	const size_t n = tracks.size();
	std::vector<bool> taken(n, false);
	const bool hadCurrent = index >= 0 && static_cast<size_t>(index) < oldQueue.size();

	if (!hadCurrent && !detached) {
		// Nothing was current: the new library starts as a loaded one does.
		out.queue = drawOrder(tracks, shuffled, -1).order;
		out.index = n ? 0 : -1;
		return out;
	}
	const size_t current = hadCurrent ? static_cast<size_t>(index) : oldQueue.size();

	if (!shuffled) {
		out.queue.resize(n);
		std::iota(out.queue.begin(), out.queue.end(), 0u);
		int64_t place = -1;
		if (!detached && hadCurrent)
			place = tracks.find(old.id(oldQueue[current]));
		if (place >= 0) {
			out.index = static_cast<int32_t>(place);
			return out;
		}
		// Gone (now or before): the next track is the first of the old order's following ones still here.
		out.currentGone = !detached;
		out.index = static_cast<int32_t>(n);
		for (size_t i = detached ? current : current + 1; i < oldQueue.size(); i++) {
			const int64_t found = tracks.find(old.id(oldQueue[i]));
			if (found >= 0) {
				out.index = static_cast<int32_t>(found);
				break;
			}
		}
		return out;
	}

	// Shuffled: the played part keeps its order, the current track its place after it, and the unplayed
	// part its order, with the new tracks placed at random in it.
	for (size_t i = 0; i < current; i++) {
		const int64_t place = placeOf(old, oldQueue[i], tracks, taken);
		if (place >= 0)
			out.queue.push_back(static_cast<uint32_t>(place));
	}
	size_t firstUnplayed = current;
	if (!detached && hadCurrent) {
		const int64_t place = placeOf(old, oldQueue[current], tracks, taken);
		if (place >= 0)
			out.queue.push_back(static_cast<uint32_t>(place));
		else
			out.currentGone = true;
		firstUnplayed = current + 1;
	}
	out.index = static_cast<int32_t>(out.queue.size()) - (out.currentGone || detached ? 0 : 1);
	const size_t unplayedStart = out.queue.size();
	for (size_t i = firstUnplayed; i < oldQueue.size(); i++) {
		const int64_t place = placeOf(old, oldQueue[i], tracks, taken);
		if (place >= 0)
			out.queue.push_back(static_cast<uint32_t>(place));
	}
	std::random_device source;
	std::mt19937 gen(static_cast<std::mt19937::result_type>(source()));
	for (size_t p = 0; p < n; p++) {
		if (taken[p])
			continue;
		const size_t span = out.queue.size() - unplayedStart;
		const size_t at = unplayedStart + uniformUpTo(gen, static_cast<uint32_t>(span));
		out.queue.insert(out.queue.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint32_t>(p));
	}
	return out;
}

void Player::followTrackList(std::shared_ptr<const TrackList> tracks)
{
	if (!tracks)
		tracks = TrackList::emptyList();
	// The order is worked out outside the lock from the player of one moment, and swapped in if the player
	// is still at that moment; a command in between means working it out again (under the lock, at last).
	for (int attempt = 0;; attempt++) {
		// Declared before the lock, so that the orders are freed after it is released.
		std::vector<uint32_t> oldQueue;
		FollowedOrder followed;
		std::unique_lock<std::mutex> lock(mutex);
		const std::shared_ptr<const TrackList> old = library;
		const uint64_t version = libraryVersion, moment = generation;
		const bool wasDetached = detached, shuffled = shuffle;
		if (attempt < 2) {
			oldQueue = queue;
			const int32_t oldIndex = index;
			lock.unlock();
			followed = followOrder(*old, oldQueue, oldIndex, wasDetached, shuffled, *tracks);
			lock.lock();
			if (version != libraryVersion || moment != generation || wasDetached != detached ||
			    shuffled != shuffle)
				continue;
		} else {
			followed = followOrder(*old, queue, index, detached, shuffle, *tracks);
		}

		observeLocked();
		const bool hadTrack = detached || hasCurrent();
		bool moved = false; // the current track is another one now
		if (followed.currentGone) {
			if (state == PlayState::Stopped) {
				moved = true; // not started: the track that followed it is current at once
			} else {
				detachedTrack = old->track(currentPosition());
				detached = true;
			}
		}
		std::swap(library, tracks); // the old list is freed after the lock is released
		libraryVersion++;
		refreshRequestsLocked();
		queue.swap(followed.queue);
		index = followed.index;
		if (!detached && !hasCurrent()) {
			// Its place is past the end, or there was none: the first track, or none at all.
			index = queue.empty() ? -1 : 0;
			moved = true;
		}
		if (queue.empty() && !detached)
			state = PlayState::Stopped;
		if (moved || !hadTrack) {
			generation++;
			setPosition(0.0);
			duration = 0.0;
			seekTo = -1.0;
		}
		break;
	}
	drawSpareOrder();
}

bool Player::carryOnWith(std::shared_ptr<const TrackList> tracks)
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (playingRequest) {
			if (!tracks || tracks->find(detachedTrack.id) < 0)
				return false;
		} else if (!tracks || detached || !hasCurrent() || library->id(currentPosition()).empty() ||
			   tracks->find(library->id(currentPosition())) < 0) {
			return false;
		}
	}
	// Should a command move the player in between, the follow places whatever is current then.
	followTrackList(std::move(tracks));
	return true;
}
