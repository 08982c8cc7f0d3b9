#include "player.h"

// The coming tracks and the played ones, for the routes and files that show them. Only positions are
// copied under the lock; the tracks are unpacked after it is released.

std::vector<Track> Player::upNext(size_t limit)
{
	std::vector<uint32_t> positions;
	std::shared_ptr<const TrackList> tracks;
	{
		std::lock_guard<std::mutex> lock(mutex);
		tracks = library;
		const size_t n = queue.size();
		// A detached track's follower already waits at index.
		size_t from = detached ? static_cast<size_t>(index < 0 ? 0 : index) : static_cast<size_t>(index + 1);
		for (size_t i = from; i < n && positions.size() < limit; i++)
			positions.push_back(queue[i]);
		if (loop && positions.size() < limit && n > 0) {
			// The order after a wrap: in library order, or the shuffled one drawn ahead (when it is not
			// drawn yet, nobody knows it: the list ends at the wrap).
			const bool spare = spareVersion == libraryVersion && spareOrder.size() == library->size();
			if (!shuffle || library->size() < 2) {
				for (uint32_t p = 0; p < library->size() && positions.size() < limit; p++)
					positions.push_back(p);
			} else if (spare) {
				for (size_t i = 0; i < spareOrder.size() && positions.size() < limit; i++)
					positions.push_back(spareOrder[i]);
			}
		}
	}
	std::vector<Track> out;
	out.reserve(positions.size());
	for (uint32_t p : positions)
		out.push_back(tracks->track(p));
	return out;
}

std::vector<Track> Player::history(size_t limit)
{
	std::lock_guard<std::mutex> lock(mutex);
	observeLocked();
	return played.newestFirst(limit);
}
