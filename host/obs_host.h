#pragma once

// Starts OBS's core without its window: libobs with audio, video (OpenGL under Xvfb when there is no
// display) and the modules a caller asks for. Shared by the plug-in tests and the headless runner.

#include <obs.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace host {

// libobs needs an X display for its hotkeys and its OpenGL renderer. When none is set, this starts a
// private Xvfb for the life of the object (it goes with the process, even when that is killed). Its
// own messages go to logFd when one is given, else to our stderr.
class VirtualDisplay
{
public:
	explicit VirtualDisplay(int logFd = -1);
	~VirtualDisplay();
	VirtualDisplay(const VirtualDisplay &) = delete;
	VirtualDisplay &operator=(const VirtualDisplay &) = delete;
	bool ok() const;

private:
	void start(int logFd); // sets pid_ and DISPLAY once Xvfb has a display
	int pid_ = 0;
};

struct Module
{
	std::string binary;   // path of the .so
	std::string dataPath; // its data folder
};

struct Options
{
	uint32_t sampleRate = 48000;
	speaker_layout speakers = SPEAKERS_STEREO;
	uint32_t width = 640, height = 360, fps = 30;
	// Called after video is up and before any module loads: the place for stand-in source types.
	std::function<void()> registerTypes;
	std::vector<Module> modules;
	// Folders of libobs's own data (its effects), for a libobs that is not installed where it looks (added
	// once per process: libobs keeps them across start-ups).
	std::vector<std::string> dataPaths;
	// Where modules keep their configuration (their own folder inside); none when empty.
	std::string moduleConfigPath;
};

// Every line libobs and the modules log, kept for inspection.
class LogLines
{
public:
	void add(int level, const std::string &line);
	std::vector<std::string> lines(int maxLevel = LOG_DEBUG) const; // lines at this level or above
	int count(const std::string &line) const;
	bool contains(const std::string &part) const;
	bool echo = false; // also print them

private:
	mutable std::mutex mutex_;
	std::vector<std::pair<int, std::string>> lines_;
};

// New source settings whose "playlist" array holds the entries, one item with "value" each.
obs_data_t *playlistSettings(const std::vector<std::string> &entries);

class ObsHost
{
public:
	explicit ObsHost(const Options &options);
	~ObsHost(); // shuts libobs down
	ObsHost(const ObsHost &) = delete;
	ObsHost &operator=(const ObsHost &) = delete;

	bool ok() const { return ok_; }
	const std::string &error() const { return error_; }
	LogLines &log() { return log_; }

	// Allocations libobs's allocator had before start-up: bnum_allocs() returns to it after shutdown
	// when nothing leaked.
	long allocationsBefore() const { return allocsBefore_; }

private:
	bool ok_ = false;
	bool started_ = false;
	std::string error_;
	long allocsBefore_ = 0;
	LogLines log_;
};

} // namespace host
