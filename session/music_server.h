#pragma once

#include "player/player.h"
#include "player/track_search.h"
#include "server/route_host.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EmbeddedServer;
class LibraryLoader;

// One per source instance, and a thin owner of its three parts: the player state (player/player.h), the
// library loader that scans playlists on a thread of its own and installs into the player (library/), and
// the embedded HTTP server that publishes the player (server/), whose routes reach the rest through
// RouteHost. The operations below hand over to them.
class MusicServer final : public RouteHost
{
public:
	MusicServer();
	~MusicServer(); // stops the scans, then the server; the parts then go in the reverse of their order
	MusicServer(const MusicServer &) = delete;
	MusicServer &operator=(const MusicServer &) = delete;

	// The player.
	StateSnapshot snapshot() { return player_.snapshot(); }
	uint64_t trackGeneration() { return player_.trackGeneration(); }
	bool currentTrackPath(std::string &path) { return player_.currentTrackPath(path); }
	bool findTrackById(const std::string &id, std::string &path, std::string &coverPath)
	{
		return player_.findTrackById(id, path, coverPath);
	}
	std::vector<Track> upNext(size_t limit) { return player_.upNext(limit); }
	std::vector<Track> history(size_t limit) { return player_.history(limit); }
	void play() { player_.play(); }
	void pause() { player_.pause(); }
	void togglePlay() { player_.togglePlay(); }
	void stop() { player_.stop(); }
	void restart() { player_.restart(); }
	void next() { player_.next(); }
	void previous() { player_.previous(); }
	void seek(double seconds) { player_.seek(seconds); }
	void clearSeek() { player_.clearSeek(); }
	void setProgress(double position, double duration) { player_.setProgress(position, duration); }
	void reportHeard(double position, double duration, double inSeconds = 0.0)
	{
		player_.reportHeard(position, duration, inSeconds);
	}
	void reportProgress(double position, double duration, bool ended)
	{
		player_.reportProgress(position, duration, ended);
	}
	void setShuffle(bool enabled) { player_.setShuffle(enabled); }
	void setLoop(bool enabled) { player_.setLoop(enabled); }
	bool cue(const std::string &path, double seconds, bool play) { return player_.cue(path, seconds, play); }
	std::string stateJson() { return player_.stateJson(); }
	// Told when a request of the overlay changed the player (another track, play, pause or stop, a seek),
	// on the request's thread and never while one of the player's locks is held: the source brings its
	// media in line at once rather than at its next frame. Setting none returns once no call of the last
	// one runs.
	void setCommandListener(std::function<void()> listener);
	void commandApplied() override;
	// Where libraries are installed: the loader's, and a caller's that scanned one itself.
	LibrarySink &librarySink() { return player_; }

	// The loader. Scans run on its thread, one at a time, so that two scans of one player never run at once
	// and results are installed in the order they were asked for; these two wait for theirs.
	bool setPlaylist(const std::vector<std::string> &entries, std::string &message);
	bool loadRoot(const std::string &root, std::string &message);
	LibraryLoader &loader();

	// What the routes reach (RouteHost).
	Player &player() override { return player_; }
	void loadLibrary(const std::string &root, std::function<void(LoadOutcome)> done) override;
	LoudnessAnalyser &loudness() override;
	const std::shared_ptr<SearchIndex> &searchIndex() override { return search_; }

	// The server. Called only from the source's own callbacks, never from a request handler.
	bool startServer(const std::string &overlayDir, int32_t startPort);
	void stopServer();
	std::string baseUrl() const;
	int32_t port() const { return port_; } // the bound port while the server runs, else 0
	bool serverRunning() const;            // its thread runs and holds its port

private:
	// In the order of building; destruction runs backwards: the server, the loader, the player.
	Player player_;
	std::shared_ptr<SearchIndex> search_ = std::make_shared<SearchIndex>();
	std::once_flag loaderOnce_;
	std::unique_ptr<LibraryLoader> loader_;
	std::unique_ptr<EmbeddedServer> server_;
	std::atomic<int32_t> port_{0};
	std::mutex listenerMutex_;
	std::function<void()> commandListener_;
};
