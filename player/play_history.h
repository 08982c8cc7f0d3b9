#pragma once

#include "track.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// The tracks played before the current one, newest first. It is fed moments of the player (under the
// player lock): a track counts as played once it was seen current while playing, and enters the history
// when another track becomes current. A restart of the same track adds nothing.
class PlayHistory
{
public:
	static constexpr size_t kCapacity = 100;

	// current is null when the player has no track.
	void observe(uint64_t generation, const Track *current, bool playing);
	std::vector<Track> newestFirst(size_t limit) const;

private:
	std::deque<Track> played; // newest at the front
	bool hasSeen = false;
	Track seen;
	bool seenPlayed = false;
	uint64_t seenGeneration = 0;
};
