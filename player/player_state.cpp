#include "music_server.h"

MusicServer::MusicServer() = default;

MusicServer::~MusicServer()
{
	stopServer();
}

StateSnapshot MusicServer::snapshot()
{
	std::lock_guard<std::mutex> lock(mutex);
	StateSnapshot snap;
	snap.playing = playing;
	snap.shuffle = shuffle;
	snap.loop = loop;
	snap.stopped = stopped;
	snap.position = position;
	snap.duration = duration;
	snap.seekTo = seekTo;
	snap.index = index;
	snap.queueLength = static_cast<int32_t>(queue.size());
	if (index >= 0 && static_cast<size_t>(index) < queue.size()) {
		snap.track = queue[static_cast<size_t>(index)];
		snap.hasTrack = true;
	}
	return snap;
}

uint64_t MusicServer::trackGeneration()
{
	std::lock_guard<std::mutex> lock(mutex);
	return generation;
}

bool MusicServer::currentTrackPath(std::string &path)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (index < 0 || static_cast<size_t>(index) >= queue.size())
		return false;
	path = queue[static_cast<size_t>(index)].path;
	return !path.empty();
}

bool MusicServer::findTrackById(const std::string &id, std::string &path, std::string &coverPath)
{
	std::lock_guard<std::mutex> lock(mutex);
	for (const Track &track : library) {
		if (track.id == id) {
			path = track.path;
			coverPath = track.coverPath;
			return true;
		}
	}
	return false;
}

void MusicServer::clearPlayer()
{
	library.clear();
	queue.clear();
	index = -1;
	playing = false;
	stopped = true;
}

bool MusicServer::installLibrary(std::vector<Track> tracks, std::string &message)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (tracks.empty()) {
		clearPlayer();
		message = "No audio found in playlist";
		return false;
	}
	library = std::move(tracks);
	rebuildQueue(false);
	playing = false;
	stopped = true;
	position = 0.0;
	duration = 0.0;
	seekTo = -1.0;
	generation++;
	return true;
}
