#pragma once

#include <obs.h>

struct MediaDeck;

// A private audio filter on each media deck's child that takes the child's sound to the source's mixer
// and keeps it from the host. A capture callback would see the sound only after the host has placed it
// in the child's own buffer, and the host delays every source's audio to wait for a child that stamps
// its sound late (one resumed after a pause does, for as long as it stood paused); a child whose sound
// never reaches that buffer never holds the host's audio back.
void registerDeckTap();
// Adds the tap to the deck's child; the returned filter is the caller's to remove (and release).
obs_source_t *attachDeckTap(MediaDeck &deck);
// After this no more of the child's sound reaches the deck.
void detachDeckTap(obs_source_t *child, obs_source_t *tap);
