#pragma once

#include "library_sink.h"
#include "state_snapshot.h"
#include "track.h"
#include "track_list.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class EmbeddedServer;
class LibraryLoader;

// Let the header hold the server and the loader without their definitions (in server/ and library/).
struct EmbeddedServerDeleter
{
	void operator()(EmbeddedServer *server) const;
};
struct LibraryLoaderDeleter
{
	void operator()(LibraryLoader *loader) const;
};

// One per source instance: the player state under one plain mutex, and the embedded HTTP server that
// publishes it. Player operations live in player/, the playlist scan in library/ and the server in
// server/; this header is the one place that ties them together.
class MusicServer final : public LibrarySink
{
public:
	MusicServer();
	~MusicServer(); // stops the scans and the server before the player state goes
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

	// Playlist (library/playlist.cpp). Scans run on the player's loader thread, one at a time; these two
	// wait for theirs. The loader installs each result with installTrackList.
	bool setPlaylist(const std::vector<std::string> &entries, std::string &message);
	bool loadRoot(const std::string &root, std::string &message);
	LibraryLoader &loader();

	// Swaps a new library in and resets the player: Stopped at the first track of a new play order.
	// With flags, shuffle and loop are set in the same step (so nothing in between sees the old library
	// reordered). An empty list leaves the player as clearLibrary does, with a message.
	bool installTrackList(std::shared_ptr<const TrackList> tracks, std::string &message,
			      std::optional<LibraryFlags> flags = std::nullopt) override;
	bool installLibrary(std::vector<Track> tracks, std::string &message);
	// As after a failed load: no tracks, no current track, Stopped.
	void clearLibrary(std::optional<LibraryFlags> flags = std::nullopt) override;

	// Embedded server (server/embedded_server.cpp). Called only from the source's own callbacks, never
	// under the player lock and never from a request handler.
	bool startServer(const std::string &overlayDir, int32_t startPort);
	void stopServer();
	std::string baseUrl() const;
	bool serverRunning() const; // its thread runs and holds its port

private:
	void advance();                 // lock held
	void playLocked();              // lock held
	void clearPlayer();             // lock held: empty library and queue, no track, Stopped
	bool hasCurrent() const;        // lock held: index lies within the queue
	size_t currentPosition() const; // lock held, hasCurrent(): the current track's library position

	// Play orders (player/play_order.cpp). Drawing one is O(n), so it happens outside the lock wherever
	// the caller allows; under the lock an order drawn ahead is only swapped in.
	struct DrawnOrder
	{
		std::vector<uint32_t> order;
		int64_t keepGroup = -1; // the id group looked for in it, or -1
		int32_t keepIndex = -1; // that group's first position in it
	};
	static DrawnOrder drawOrder(const TrackList &tracks, bool shuffled, int64_t keepGroup);
	int64_t currentGroup() const;                         // lock held: the current track's id group, or -1
	void applyOrder(DrawnOrder &drawn, bool keepCurrent); // lock held; drawn gets the old queue
	void rebuildQueue(bool keepCurrent);                  // lock held
	void drawSpareOrder();                                // lock not held
	void stopLoader();                                    // library/playlist.cpp

	std::mutex mutex;
	std::shared_ptr<const TrackList> library = TrackList::emptyList();
	std::vector<uint32_t> queue; // the play order: positions in library
	uint64_t libraryVersion = 1; // grows with every library swapped in
	// A shuffled order of the library drawn ahead, so that a wrap with loop on swaps it in instead of
	// drawing under the lock.
	std::vector<uint32_t> spareOrder;
	uint64_t spareVersion = 0;
	// The current track unpacked, for snapshots: valid for currentTrackVersion and currentTrackPosition.
	Track currentTrack;
	uint64_t currentTrackVersion = 0;
	size_t currentTrackPosition = 0;
	int32_t index = -1;
	bool playing = false;
	bool shuffle = true;
	bool loop = true;
	bool stopped = true;
	double position = 0.0;
	double duration = 0.0;
	double seekTo = -1.0;
	uint64_t generation = 0;

	std::once_flag loaderOnce;
	std::unique_ptr<LibraryLoader, LibraryLoaderDeleter> loader_;

	std::unique_ptr<EmbeddedServer, EmbeddedServerDeleter> server_;

public:
	// The bound port while the server runs, else 0; written only by startServer and stopServer.
	int32_t port = 0;
};
