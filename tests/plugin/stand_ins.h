#pragma once

// Small source types of our own that stand in for the host's "ffmpeg_source" and "browser_source" in
// the plug-in tests: they record what the plug-in asks of them and report what the test sets.

#include <obs.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace standins {

class FakeMedia
{
public:
	// What the plug-in did to this child, in order: "update:<local_file>", "restart", "stop",
	// "pause", "resume", "set_time:<ms>".
	std::vector<std::string> calls();
	void clearCalls();
	std::string lastLoad(); // the local_file of the last update
	obs_data_t *createSettings = nullptr;
	// Pushes its tone whatever its state, as a child that does not obey would.
	std::atomic<bool> soundAlways{false};

	void setState(obs_media_state state);
	obs_media_state state();
	void setClock(int64_t timeMs, int64_t durationMs);

	// Internals for the callbacks.
	obs_source_t *source = nullptr;
	std::mutex mutex;
	std::vector<std::string> log;
	obs_media_state mediaState = OBS_MEDIA_STATE_NONE;
	int64_t time = 0, duration = 180000;
	double phase = 0;
};

class FakeBrowser
{
public:
	obs_source_t *source = nullptr;
	std::string createUrl;
	int updates = 0;
};

// Registers the two types. Each created child is kept in the lists below until the next registration.
void registerMedia();
void registerBrowser();

std::vector<FakeMedia *> &mediaChildren();
std::vector<FakeBrowser *> &browserChildren();

} // namespace standins
