#pragma once

#include <functional>
#include <memory>
#include <string>

class LoudnessAnalyser;
class Player;
class SearchIndex;
struct LoadOutcome;

// What the server's routes may reach of the source they serve: its player, and the few things the
// source's hub does for them. The hub implements it; the routes know nothing else of the source.
class RouteHost
{
public:
	virtual Player &player() = 0;
	// A request changed the player (another track, play, pause or stop, a seek): called on the request's
	// thread with no lock of the player held, so that the source can follow at once.
	virtual void commandApplied() = 0;
	// Scans a library folder after any scan in hand and installs it (keeping the library when the folder
	// has no audio); `done` runs on the scanning thread.
	virtual void loadLibrary(const std::string &root, std::function<void(LoadOutcome)> done) = 0;
	virtual LoudnessAnalyser &loudness() = 0;
	virtual const std::shared_ptr<SearchIndex> &searchIndex() = 0;

protected:
	~RouteHost() = default;
};
