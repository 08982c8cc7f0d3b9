#pragma once

#include <obs.hpp>

#include <cstddef>
#include <string>

struct OverlaySource;

// One of the source's two private media children. The one heard plays the player's track; the other
// holds the next track of the play order, loaded and paused at its start, and takes over when that
// track comes (media_decks.cpp).
struct MediaDeck
{
	enum class Phase
	{
		Idle,     // heard, or holding nothing
		Loading,  // a track to hold was handed over; paused once its start is in
		Held,     // paused, the start of `path` in the mixer
		Failed,   // `path` gave no sound: not tried again until another track is next
		Outgoing, // the track it played ends or fades out
	};

	OverlaySource *owner = nullptr;
	size_t index = 0;
	OBSSourceAutoRelease child;
	OBSSourceAutoRelease tap; // the filter that takes the child's sound (deck_tap.h)
	Phase phase = Phase::Idle;
	std::string path; // the track a holding deck holds
	int ticks = 0;    // since a load to hold
};
