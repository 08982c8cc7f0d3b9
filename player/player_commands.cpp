#include "player.h"

#include "track_path.h"

#include <cmath>

// Every command holds the lock for its whole body; advance and rebuildQueue run only inside one. The
// history is shown each moment a command makes (observeLocked): before it moves to another track, and
// once it plays one.

void Player::advance()
{
	// Requests play first; the order goes on after them.
	if (startRequestLocked()) {
		state = PlayState::Playing;
		return;
	}
	// A current track whose file left the library has its follower waiting at index already.
	const bool wasDetached = detached;
	detached = false;
	playingRequest = false;
	if (queue.empty()) {
		if (wasDetached) {
			index = -1;
			generation++;
		}
		state = PlayState::Stopped;
		return;
	}
	const int32_t n = static_cast<int32_t>(queue.size());
	if (wasDetached && index < n) {
		// the follower becomes current
	} else if (!wasDetached && index < n - 1) {
		index++;
	} else {
		if (!loop) {
			if (wasDetached) { // the last track left: stopped at the one now last
				index = n - 1;
				generation++;
				setPosition(0.0);
				duration = 0.0;
				seekTo = -1.0;
			}
			state = PlayState::Stopped;
			return;
		}
		// The order may have changed since the spare was drawn (a shuffle again): checked here once more.
		const int64_t last = wasDetached ? -1 : library->idGroup(queue.back());
		rebuildQueue(false);
		if (shuffle)
			avoidFirst(queue, *library, last);
		index = queue.empty() ? -1 : 0;
	}
	generation++;
	seekTo = -1.0;
	setPosition(0.0);
	duration = 0.0;
	state = queue.empty() ? PlayState::Stopped : PlayState::Playing;
}

void Player::dropDetached()
{
	detached = false;
	playingRequest = false;
	if (queue.empty()) {
		index = -1;
	} else if (index >= static_cast<int32_t>(queue.size())) {
		index = 0;
	}
	setPosition(0.0);
	duration = 0.0;
	seekTo = -1.0;
	generation++;
}

void Player::playLocked()
{
	if (queue.empty())
		rebuildQueue(false);
	if (queue.empty())
		return;
	if (index < 0)
		index = 0;
	state = PlayState::Playing;
	observeLocked();
}

void Player::play()
{
	std::lock_guard<std::mutex> lock(mutex);
	playLocked();
}

void Player::pause()
{
	std::lock_guard<std::mutex> lock(mutex);
	if (state == PlayState::Playing) {
		setPosition(positionNow());
		state = PlayState::Paused;
	}
}

void Player::togglePlay()
{
	std::lock_guard<std::mutex> lock(mutex);
	if (state == PlayState::Playing) {
		setPosition(positionNow());
		state = PlayState::Paused;
	} else
		playLocked();
}

void Player::stop()
{
	std::lock_guard<std::mutex> lock(mutex);
	observeLocked();
	if (detached && !playingRequest) {
		// Stopped means at the start of the current track, and this one's file is gone: its follower.
		dropDetached();
	}
	state = PlayState::Stopped;
	seekTo = -1.0;
	setPosition(0.0);
}

void Player::restart()
{
	std::lock_guard<std::mutex> lock(mutex);
	observeLocked();
	if (queue.empty())
		rebuildQueue(false);
	if (detached && !playingRequest)
		dropDetached(); // its file is gone: its follower starts instead
	if (queue.empty())
		return;
	if (index < 0)
		index = 0;
	setPosition(0.0);
	seekTo = -1.0;
	state = PlayState::Playing;
	generation++;
	observeLocked();
}

void Player::next()
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		observeLocked();
		if (queue.empty())
			return;
		const bool wasRunning = state != PlayState::Stopped;
		advance();
		if (wasRunning && !queue.empty()) {
			state = PlayState::Playing;
		}
		observeLocked();
	}
	drawSpareOrder(); // after a wrap used the one drawn ahead
}

void Player::previous()
{
	std::lock_guard<std::mutex> lock(mutex);
	observeLocked();
	if (queue.empty())
		return;
	if (positionNow() > 3.0) {
		setPosition(0.0);
		seekTo = 0.0;
		state = PlayState::Playing;
		observeLocked();
		return;
	}
	detached = false; // the track before a gone one (or a request) is the one before its follower
	playingRequest = false;
	index = (index > 0 ? index : static_cast<int32_t>(queue.size())) - 1;
	state = PlayState::Playing;
	setPosition(0.0);
	duration = 0.0;
	seekTo = -1.0;
	generation++;
	observeLocked();
}

void Player::seek(double seconds)
{
	// A non-finite target would poison the clock and the state document: treat it as no seek.
	if (!std::isfinite(seconds))
		return;
	std::lock_guard<std::mutex> lock(mutex);
	const double x = seconds > 0.0 ? seconds : 0.0;
	setPosition(x);
	seekTo = x;
	if (state == PlayState::Stopped)
		state = PlayState::Paused;
}

void Player::clearSeek()
{
	std::lock_guard<std::mutex> lock(mutex);
	seekTo = -1.0;
}

// Negative and non-finite values mean "keep the stored value".
static bool storable(double value)
{
	return std::isfinite(value) && value >= 0.0;
}

void Player::setProgress(double newPosition, double newDuration)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (storable(newPosition))
		setPosition(newPosition);
	if (storable(newDuration))
		duration = newDuration;
}

void Player::reportHeard(double newPosition, double newDuration, double inSeconds)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (storable(newDuration))
		duration = newDuration;
	if (storable(newPosition)) {
		// Only a clock that runs is followed between reports (one that stands still stays where it is).
		moving = newPosition != position || inSeconds > 0.0;
		position = newPosition;
		heardAt = std::chrono::steady_clock::now();
		if (std::isfinite(inSeconds) && inSeconds > 0.0 && inSeconds < 1.0)
			heardAt += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
				std::chrono::duration<double>(inSeconds));
	}
}

void Player::reportProgress(double newPosition, double newDuration, bool ended)
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (storable(newPosition))
			setPosition(newPosition);
		if (storable(newDuration))
			duration = newDuration;
		if (!ended)
			return;
		observeLocked();
		advance();
		observeLocked();
	}
	drawSpareOrder(); // after a wrap used the one drawn ahead
}

void Player::setShuffle(bool enabled)
{
	// Draw the order, and find the current track in it, outside the lock from the library of this
	// moment; should the library change meanwhile, the rebuild happens under the lock after all.
	std::shared_ptr<const TrackList> tracks;
	int64_t group;
	{
		std::lock_guard<std::mutex> lock(mutex);
		tracks = library;
		group = currentGroup();
	}
	DrawnOrder drawn = drawOrder(*tracks, enabled, group);
	{
		std::lock_guard<std::mutex> lock(mutex);
		shuffle = enabled;
		if (library == tracks)
			applyOrder(drawn, true);
		else
			rebuildQueue(true);
	}
	drawSpareOrder();
}

bool Player::cue(const std::string &path, double seconds, bool play)
{
	if (!std::isfinite(seconds) || seconds < 0.0)
		seconds = 0.0;
	std::shared_ptr<const TrackList> tracks;
	{
		std::lock_guard<std::mutex> lock(mutex);
		tracks = library;
	}
	const int64_t found = tracks->find(encodeTrackId(path));
	if (found < 0)
		return false;
	std::lock_guard<std::mutex> lock(mutex);
	if (library != tracks)
		return false;
	observeLocked();
	const uint32_t group = library->idGroup(static_cast<size_t>(found));
	for (size_t i = 0; i < queue.size(); i++) {
		if (library->idGroup(queue[i]) != group)
			continue;
		detached = false;
		playingRequest = false;
		index = static_cast<int32_t>(i);
		setPosition(seconds);
		duration = 0.0;
		seekTo = play && seconds > 0.0 ? seconds : -1.0;
		state = play ? PlayState::Playing : seconds > 0.0 ? PlayState::Paused : PlayState::Stopped;
		generation++;
		observeLocked();
		return true;
	}
	return false;
}

void Player::setLoop(bool enabled)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (loop != enabled)
		orderChanges++;
	loop = enabled;
}
