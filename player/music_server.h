#pragma once

#include "state_snapshot.h"
#include "track.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace httplib {
class Server;
}

// Lets the header hold the server without the HTTP library's definitions (defined in server/).
struct HttpServerDeleter
{
	void operator()(httplib::Server *server) const;
};

// One per source instance: the player state under one plain mutex, and the embedded HTTP server that
// publishes it. Player operations live in player/, the playlist scan in library/ and the server in
// server/; this header is the one place that ties them together.
class MusicServer
{
public:
	MusicServer();
	~MusicServer(); // stops the server before the player state goes
	MusicServer(const MusicServer &) = delete;
	MusicServer &operator=(const MusicServer &) = delete;

	// Read side (player/player_state.cpp)
	StateSnapshot snapshot();
	uint64_t trackGeneration();
	bool currentTrackPath(std::string &path);
	bool findTrackById(const std::string &id, std::string &path, std::string &coverPath);

	// Commands (player/player_commands.cpp)
	void play();
	void pause();
	void togglePlay();
	void stop();
	void restart();
	void next();
	void previous();
	void seek(double seconds);
	void clearSeek();
	void setProgress(double position, double duration);
	void reportProgress(double position, double duration, bool ended);
	void setShuffle(bool enabled);
	void setLoop(bool enabled);

	// State document (player/state_json.cpp)
	std::string stateJson();

	// Playlist (library/playlist.cpp). The folder walk runs without the lock; installLibrary then
	// swaps the result in under the lock and resets the player.
	bool setPlaylist(const std::vector<std::string> &entries, std::string &message);
	bool loadRoot(const std::string &root, std::string &message);
	bool installLibrary(std::vector<Track> tracks, std::string &message);

	// Embedded server (server/http_server.cpp). Called only from the source's own callbacks, never
	// under the player lock and never from a request handler.
	bool startServer(const std::string &overlayDir, int32_t startPort);
	void stopServer();
	std::string baseUrl() const;

private:
	void advance();                      // lock held
	void playLocked();                   // lock held
	void rebuildQueue(bool keepCurrent); // lock held
	void clearPlayer();                  // lock held: empty library and queue, no track, Stopped

	static void scanEntry(const std::string &entry, std::vector<Track> &out,
			      std::unordered_set<std::string> &visitedFolders);

	std::mutex mutex;
	std::vector<Track> library;
	std::vector<Track> queue;
	int32_t index = -1;
	bool playing = false;
	bool shuffle = true;
	bool loop = true;
	bool stopped = true;
	double position = 0.0;
	double duration = 0.0;
	double seekTo = -1.0;
	uint64_t generation = 0;

public:
	// Server fields: not guarded by mutex; written only by startServer and stopServer.
	std::unique_ptr<std::thread> listenThread;
	int32_t port = 0;
	std::unique_ptr<httplib::Server, HttpServerDeleter> server;
};
