#pragma once

#include "track.h"

#include <cstdint>
#include <string>

// A by-value copy of the player state, taken under the player lock. Callers decide only from these, so
// everything they see belongs to one moment of the player.
struct StateSnapshot
{
	bool playing = false;
	bool shuffle = true;
	bool loop = true;
	bool stopped = true;
	double position = 0.0;
	double duration = 0.0;
	double seekTo = -1.0;
	int32_t index = -1;
	int32_t queueLength = 0;
	Track track;
	bool hasTrack = false;
	uint64_t generation = 0; // the change counter that goes with this track
	// Moves with `generation` whenever the track must start anew; a new play order that keeps the current
	// track moves `generation` but not this (the track plays on).
	uint64_t startGeneration = 0;
	// Moves whenever the tracks after the current one may have changed (a new order, library or loop).
	uint64_t orderVersion = 0;
	// The requests: moves with every change of them; the serial of the last one queued; who asked for the
	// current track (empty when it is no request, or the streamer's).
	uint64_t requestVersion = 0;
	uint64_t requestSerial = 0;
	std::string requester;
};
