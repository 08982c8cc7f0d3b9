#pragma once

#include "player/request_queue.h"
#include "player/state_snapshot.h"
#include "player/track.h"

#include <string>
#include <vector>

// One moment of a source as the automation outlets (obs-websocket events, now-playing files) see it,
// copied on the video thread and handed to the source's automation thread.
struct NowPlaying
{
	std::string sourceName;
	std::string baseUrl; // the overlay server's address, for cover addresses; empty when it is not running
	StateSnapshot state;
	std::vector<Track> upNext;  // the next tracks of the play order
	std::vector<Track> history; // the played ones, newest first
	bool hasLyricLine = false;  // a synced line of the track's lyrics is being sung
	std::string lyricLine;
	// Requests queued since the last moment, each with its place in the queue then (0: gone already).
	struct Queued
	{
		RequestEntry entry;
		size_t position = 0;
	};
	std::vector<Queued> queued;
};

// "playing", "paused" or "stopped".
const char *playbackStateName(const StateSnapshot &state);
// The current track's cover as an address of the overlay server, or an empty string.
std::string coverAddress(const NowPlaying &moment);
