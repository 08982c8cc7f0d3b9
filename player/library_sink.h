#pragma once

#include "track_list.h"

#include <memory>
#include <optional>
#include <string>

// The flags a settings update hands over together with its playlist.
struct LibraryFlags
{
	bool shuffle;
	bool loop;
};

// Where a scanned library goes: the player, seen by the loader through these two operations only.
class LibrarySink
{
public:
	// Swaps a new library in and resets the player: Stopped at the first track of a new play order.
	// With flags, shuffle and loop are set in the same step (so nothing in between sees the old library
	// reordered). An empty list leaves the player as clearLibrary does, with a message.
	virtual bool installTrackList(std::shared_ptr<const TrackList> tracks, std::string &message,
				      std::optional<LibraryFlags> flags = std::nullopt) = 0;
	// As after a failed load: no tracks, no current track, Stopped.
	virtual void clearLibrary(std::optional<LibraryFlags> flags = std::nullopt) = 0;
	// Swaps in the library that changes in its folders made of the current one, without stopping: the
	// current track keeps its place, its position and its play state (and, when its file is gone, plays on
	// until it ends, then the player moves to the track that followed it); a shuffled order keeps its
	// played part, and new tracks join the unplayed part.
	virtual void followTrackList(std::shared_ptr<const TrackList> tracks) = 0;
	// A settings change that keeps the music going: followTrackList when the current track is in the new
	// library; false, and nothing swapped, when there is no current track or it is not in it.
	virtual bool carryOnWith(std::shared_ptr<const TrackList> tracks) = 0;

protected:
	~LibrarySink() = default;
};
