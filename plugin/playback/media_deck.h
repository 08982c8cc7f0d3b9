#pragma once

#include <obs.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

class DeckPlayback;

// One of the source's two private media children. The one heard plays the player's track; the other
// holds the next track of the play order, loaded and paused at its start, and takes over when that
// track comes (deck_playback.h).
struct MediaDeck
{
	enum class Phase
	{
		Idle,     // heard, or holding nothing
		Loading,  // a track to hold was handed over; paused once its start is in
		Held,     // paused, the start of `path` in the mixer
		Complete, // the whole of `path` is in the mixer (a file shorter than a held start): never resumed
		Failed,   // `path` gave no sound: not tried again until another track is next
		Outgoing, // the track it played ends or fades out
	};

	DeckPlayback *owner = nullptr;
	size_t index = 0;
	OBSSourceAutoRelease child;
	OBSSourceAutoRelease tap; // the filter that takes the child's sound (deck_tap.h)
	Phase phase = Phase::Idle;
	std::string path;     // the track a holding deck holds
	uint64_t sinceNs = 0; // when that track was handed over
	bool resumed = false; // a holding deck that follows the heard one has been asked to play on
	uint64_t ticket = 0;  // the mixer's ticket of that follow
};
