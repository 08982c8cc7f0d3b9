#include "player.h"

// The coming tracks and the played ones, for the routes and files that show them. Only positions are
// copied under the lock; the tracks are unpacked after it is released.

std::vector<Track> Player::upNext(size_t limit)
{
	std::vector<uint32_t> positions;
	std::shared_ptr<const TrackList> tracks;
	std::vector<Track> out;
	{
		std::lock_guard<std::mutex> lock(mutex);
		tracks = library;
		// The requests play first.
		for (const RequestEntry &e : requests.entries()) {
			if (out.size() >= limit)
				return out;
			out.push_back(e.track);
		}
		limit -= out.size();
		const size_t n = queue.size();
		// A detached track's follower already waits at index.
		size_t from = detached ? static_cast<size_t>(index < 0 ? 0 : index) : static_cast<size_t>(index + 1);
		for (size_t i = from; i < n && positions.size() < limit; i++)
			positions.push_back(queue[i]);
		if (loop && positions.size() < limit && n > 0) {
			// After a wrap: library order again and again, or the shuffled order drawn ahead for the next
			// round (when it is not drawn yet nobody knows it, and the rounds after it are not drawn at
			// all: the list ends there).
			const size_t size = library->size();
			if (!shuffle || size < 2) {
				for (size_t i = 0; positions.size() < limit; i = (i + 1) % size)
					positions.push_back(static_cast<uint32_t>(i));
			} else if (spareVersion == libraryVersion && spareOrder.size() == size) {
				for (size_t i = 0; i < size && positions.size() < limit; i++)
					positions.push_back(spareOrder[i]);
			}
		}
	}
	out.reserve(out.size() + positions.size());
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
