/*
 * Holds the latest track seen aside and files it, if it played, once a different one replaces it.
 */
#include "play_history.h"

void PlayHistory::observe(uint64_t generation, const Track *current, bool playing)
{
	if (hasSeen && generation == seenGeneration) {
		seenPlayed = seenPlayed || playing;
		return;
	}
	const bool sameTrack = hasSeen && current && current->path == seen.path;
	if (hasSeen && !sameTrack && seenPlayed) {
		// This leaves seen moved-from; sameTrack is false here, so it is assigned anew below.
		played.push_front(std::move(seen));
		if (played.size() > kCapacity)
			played.pop_back();
	}
	seenGeneration = generation;
	if (sameTrack) {
		seenPlayed = seenPlayed || playing;
		return;
	}
	hasSeen = current != nullptr;
	seen = current ? *current : Track{};
	seenPlayed = current && playing;
}

std::vector<Track> PlayHistory::newestFirst(size_t limit) const
{
	// Clamped so the end iterator stays within the deque: limit 5 with 2 played gives 2.
	const size_t n = limit < played.size() ? limit : played.size();
	return std::vector<Track>(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(n));
}
