#include "player.h"
#include "shuffle.h"

#include <numeric>

// The queue rebuild, in pieces that let the O(n) work run outside the player lock.

Player::DrawnOrder Player::drawOrder(const TrackList &tracks, bool shuffled, int64_t keepGroup)
{
	DrawnOrder drawn;
	drawn.order.resize(tracks.size());
	std::iota(drawn.order.begin(), drawn.order.end(), 0u);
	if (shuffled && tracks.size() > 1) {
		// A fresh generator per order, seeded once; no state survives it.
		std::random_device source;
		std::mt19937 gen(static_cast<std::mt19937::result_type>(source()));
		shuffleFromFront(drawn.order, gen);
	}
	drawn.keepGroup = keepGroup;
	if (keepGroup >= 0) {
		for (size_t i = 0; i < drawn.order.size(); i++) {
			if (tracks.idGroup(drawn.order[i]) == keepGroup) {
				drawn.keepIndex = static_cast<int32_t>(i);
				break;
			}
		}
	}
	return drawn;
}

int64_t Player::currentGroup() const
{
	if (!hasCurrent() || detached)
		return -1;
	const size_t current = currentPosition();
	// A track without an id is never looked for (it matches nothing).
	return library->id(current).empty() ? -1 : library->idGroup(current);
}

// Tracks with equal ids share an id group: the current track stays current as the first position of its
// group in the new order.
void Player::applyOrder(DrawnOrder &drawn, bool keepCurrent)
{
	const int64_t group = keepCurrent ? currentGroup() : -1;
	queue.swap(drawn.order);
	index = -1;
	if (queue.empty())
		return;
	if (group >= 0) {
		if (drawn.keepGroup == group) {
			index = drawn.keepIndex;
		} else {
			for (size_t i = 0; i < queue.size(); i++) {
				if (library->idGroup(queue[i]) == group) {
					index = static_cast<int32_t>(i);
					break;
				}
			}
		}
	}
	const bool kept = index >= 0;
	if (index < 0)
		index = 0;
	generation++;
	if (kept)
		keptReorders++; // the same track goes on, now at another place in the order
}

void Player::rebuildQueue(bool keepCurrent)
{
	DrawnOrder drawn;
	if (shuffle && spareVersion == libraryVersion && spareOrder.size() == library->size() && library->size() > 1) {
		drawn.order.swap(spareOrder);
		spareVersion = 0;
	} else {
		drawn = drawOrder(*library, shuffle, -1);
	}
	applyOrder(drawn, keepCurrent);
}

void Player::avoidFirst(std::vector<uint32_t> &order, const TrackList &tracks, int64_t last)
{
	const size_t n = order.size();
	if (n < 2 || last < 0 || tracks.idGroup(order[0]) != last)
		return;
	// The first place goes to one of the others, drawn at random: each of them opens the round as likely.
	std::random_device source;
	std::mt19937 gen(static_cast<std::mt19937::result_type>(source()));
	const size_t start = 1 + uniformUpTo(gen, static_cast<uint32_t>(n - 2));
	for (size_t step = 0; step < n - 1; step++) {
		const size_t k = 1 + (start - 1 + step) % (n - 1);
		if (tracks.idGroup(order[k]) != last) {
			std::swap(order[0], order[k]);
			return;
		}
	}
	// Every place holds that file (it was named several times): nothing else to play.
}

// Draws the spare order for the next wrap when the library has none (after a load, a shuffle change or a
// wrap that used it), outside the lock.
void Player::drawSpareOrder()
{
	std::shared_ptr<const TrackList> tracks;
	uint64_t version;
	int64_t last = -1;
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (!shuffle || library->size() < 2 || spareVersion == libraryVersion)
			return;
		tracks = library;
		version = libraryVersion;
		if (!queue.empty())
			last = library->idGroup(queue.back());
	}
	DrawnOrder drawn = drawOrder(*tracks, true, -1);
	avoidFirst(drawn.order, *tracks, last);
	std::lock_guard<std::mutex> lock(mutex);
	if (version == libraryVersion && spareVersion != libraryVersion) {
		spareOrder.swap(drawn.order);
		spareVersion = libraryVersion;
		orderChanges++; // the round after this one is known now
	}
}
