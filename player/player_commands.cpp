#include "music_server.h"

#include <cmath>

// Every command holds the lock for its whole body; advance and rebuildQueue run only inside one.

void MusicServer::advance()
{
	if (queue.empty()) {
		playing = false;
		stopped = true;
		return;
	}
	const int32_t n = static_cast<int32_t>(queue.size());
	if (index < n - 1) {
		index++;
	} else {
		if (!loop) {
			playing = false;
			stopped = true;
			return;
		}
		rebuildQueue(false);
		index = queue.empty() ? -1 : 0;
	}
	generation++;
	seekTo = -1.0;
	position = 0.0;
	duration = 0.0;
	playing = !queue.empty();
	stopped = queue.empty();
}

void MusicServer::playLocked()
{
	if (queue.empty())
		rebuildQueue(false);
	if (queue.empty())
		return;
	if (index < 0)
		index = 0;
	playing = true;
	stopped = false;
}

void MusicServer::play()
{
	std::lock_guard<std::mutex> lock(mutex);
	playLocked();
}

void MusicServer::pause()
{
	std::lock_guard<std::mutex> lock(mutex);
	playing = false;
}

void MusicServer::togglePlay()
{
	std::lock_guard<std::mutex> lock(mutex);
	if (playing)
		playing = false;
	else
		playLocked();
}

void MusicServer::stop()
{
	std::lock_guard<std::mutex> lock(mutex);
	playing = false;
	stopped = true;
	seekTo = -1.0;
	position = 0.0;
}

void MusicServer::restart()
{
	std::lock_guard<std::mutex> lock(mutex);
	if (queue.empty())
		rebuildQueue(false);
	if (queue.empty())
		return;
	if (index < 0)
		index = 0;
	position = 0.0;
	seekTo = -1.0;
	playing = true;
	stopped = false;
	generation++;
}

void MusicServer::next()
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (queue.empty())
			return;
		const bool wasRunning = playing || !stopped;
		advance();
		if (wasRunning && !queue.empty()) {
			playing = true;
			stopped = false;
		}
	}
	drawSpareOrder(); // after a wrap used the one drawn ahead
}

void MusicServer::previous()
{
	std::lock_guard<std::mutex> lock(mutex);
	if (queue.empty())
		return;
	if (position > 3.0) {
		position = 0.0;
		seekTo = 0.0;
		stopped = false;
		playing = true;
		return;
	}
	index = (index > 0 ? index : static_cast<int32_t>(queue.size())) - 1;
	stopped = false;
	playing = true;
	position = 0.0;
	duration = 0.0;
	seekTo = -1.0;
	generation++;
}

void MusicServer::seek(double seconds)
{
	// A non-finite target would poison the clock and the state document: treat it as no seek.
	if (!std::isfinite(seconds))
		return;
	std::lock_guard<std::mutex> lock(mutex);
	const double x = seconds > 0.0 ? seconds : 0.0;
	position = x;
	seekTo = x;
	stopped = false;
}

void MusicServer::clearSeek()
{
	std::lock_guard<std::mutex> lock(mutex);
	seekTo = -1.0;
}

// Negative and non-finite values mean "keep the stored value".
static bool storable(double value)
{
	return std::isfinite(value) && value >= 0.0;
}

void MusicServer::setProgress(double newPosition, double newDuration)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (storable(newPosition))
		position = newPosition;
	if (storable(newDuration))
		duration = newDuration;
}

void MusicServer::reportProgress(double newPosition, double newDuration, bool ended)
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (storable(newPosition))
			position = newPosition;
		if (storable(newDuration))
			duration = newDuration;
		if (!ended)
			return;
		advance();
	}
	drawSpareOrder(); // after a wrap used the one drawn ahead
}

void MusicServer::setShuffle(bool enabled)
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

void MusicServer::setLoop(bool enabled)
{
	std::lock_guard<std::mutex> lock(mutex);
	loop = enabled;
}
