#include "obs_host.h"

#include <util/base.h>
#include <util/bmem.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <set>
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace host {

#ifdef _WIN32
// A Windows build runs under Wine, which its runner starts on an X display; a Windows desktop has one.
VirtualDisplay::VirtualDisplay(int) {}
VirtualDisplay::~VirtualDisplay() {}
bool VirtualDisplay::ok() const
{
	return true;
}
#else
VirtualDisplay::VirtualDisplay(int logFd)
{
	const char *display = std::getenv("DISPLAY");
	if (display && *display)
		return;
	// Xvfb now and then fails at its start on a loaded machine (its keymap compiler gives up): tried
	// again, a few times.
	for (int attempt = 0; attempt < 3 && pid_ == 0; attempt++)
		start(logFd);
}

void VirtualDisplay::start(int logFd)
{
	int fds[2];
	if (pipe(fds) != 0)
		return;
	const pid_t pid = fork();
	if (pid == 0) {
		prctl(PR_SET_PDEATHSIG, SIGTERM); // no Xvfb left behind when we die
		setpgid(0, 0);                    // a Ctrl+C in the terminal is ours to handle, not the X server's
		close(fds[0]);
		if (logFd >= 0) {
			dup2(logFd, STDOUT_FILENO);
			dup2(logFd, STDERR_FILENO);
		}
		const std::string fd = std::to_string(fds[1]);
		// -displayfd: Xvfb picks a free display itself and writes its number to the pipe.
		execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
		       static_cast<char *>(nullptr));
		_exit(127);
	}
	close(fds[1]);
	if (pid < 0) {
		close(fds[0]);
		return;
	}
	pid_ = pid;
	std::string number;
	char c;
	while (read(fds[0], &c, 1) == 1 && c != '\n')
		number += c;
	close(fds[0]);
	if (number.empty()) {
		waitpid(pid_, nullptr, 0);
		pid_ = 0;
		return;
	}
	setenv("DISPLAY", (":" + number).c_str(), 1);
}

VirtualDisplay::~VirtualDisplay()
{
	if (pid_ > 0) {
		kill(pid_, SIGTERM);
		waitpid(pid_, nullptr, 0);
	}
}

bool VirtualDisplay::ok() const
{
	const char *display = std::getenv("DISPLAY");
	return display && *display;
}
#endif

void LogLines::add(int level, const std::string &line)
{
	std::lock_guard<std::mutex> lock(mutex_);
	lines_.emplace_back(level, line);
	if (echo)
		std::fprintf(stderr, "%s\n", line.c_str());
}

std::vector<std::string> LogLines::lines(int maxLevel) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	std::vector<std::string> out;
	for (const auto &entry : lines_) {
		if (entry.first <= maxLevel)
			out.push_back(entry.second);
	}
	return out;
}

int LogLines::count(const std::string &line) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return static_cast<int>(
		std::count_if(lines_.begin(), lines_.end(), [&](const auto &entry) { return entry.second == line; }));
}

bool LogLines::contains(const std::string &part) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return std::any_of(lines_.begin(), lines_.end(),
			   [&](const auto &entry) { return entry.second.find(part) != std::string::npos; });
}

static void logHandler(int level, const char *format, va_list args, void *param)
{
	char text[4096];
	vsnprintf(text, sizeof text, format, args);
	static_cast<LogLines *>(param)->add(level, text);
}

obs_data_t *playlistSettings(const std::vector<std::string> &entries)
{
	obs_data_t *settings = obs_data_create();
	obs_data_array_t *array = obs_data_array_create();
	for (const std::string &entry : entries) {
		obs_data_t *item = obs_data_create();
		obs_data_set_string(item, "value", entry.c_str());
		obs_data_array_push_back(array, item);
		obs_data_release(item);
	}
	obs_data_set_array(settings, "playlist", array);
	obs_data_array_release(array);
	return settings;
}

ObsHost::ObsHost(const Options &options)
{
#ifdef _WIN32
	// libobs-opengl registers its window class once per load and never unregisters it: unloaded at
	// shutdown and loaded again, it fails to start ("Could not create dummy window class"). Held loaded,
	// libobs starts again in the same process as it does on Linux.
	static const HMODULE opengl = LoadLibraryW(L"libobs-opengl.dll");
	(void)opengl;
#endif
	// libobs keeps the folders of its own data for the process, across start-ups: each is added once.
	static std::set<std::string> dataPaths;
	for (const std::string &path : options.dataPaths) {
		if (dataPaths.insert(path).second)
			obs_add_data_path(path.c_str());
	}
	base_set_log_handler(logHandler, &log_);
	allocsBefore_ = bnum_allocs();
	if (!obs_startup("en-US", options.moduleConfigPath.empty() ? nullptr : options.moduleConfigPath.c_str(),
			 nullptr)) {
		error_ = "obs_startup failed (no X display?)";
		return;
	}
	started_ = true;

	obs_audio_info audio = {};
	audio.samples_per_sec = options.sampleRate;
	audio.speakers = options.speakers;
	if (!obs_reset_audio(&audio)) {
		error_ = "obs_reset_audio failed";
		return;
	}

	// Without video libobs neither ticks sources nor applies deferred updates.
	obs_video_info video = {};
	video.graphics_module = "libobs-opengl";
	video.fps_num = options.fps;
	video.fps_den = 1;
	video.base_width = video.output_width = options.width;
	video.base_height = video.output_height = options.height;
	video.output_format = VIDEO_FORMAT_NV12;
	video.gpu_conversion = true;
	video.colorspace = VIDEO_CS_709;
	video.range = VIDEO_RANGE_PARTIAL;
	video.scale_type = OBS_SCALE_BICUBIC;
	const int videoResult = obs_reset_video(&video);
	if (videoResult != OBS_VIDEO_SUCCESS) {
		error_ = "obs_reset_video failed: " + std::to_string(videoResult);
		const std::vector<std::string> said = log_.lines(LOG_WARNING);
		if (!said.empty())
			error_ += " (" + said.back() + ")";
		return;
	}

	if (options.registerTypes)
		options.registerTypes();

	for (const Module &m : options.modules) {
		obs_module_t *module = nullptr;
		const int opened = obs_open_module(&module, m.binary.c_str(), m.dataPath.c_str());
		if (opened != MODULE_SUCCESS || !obs_init_module(module)) {
			error_ = "could not load module " + m.binary + " (" + std::to_string(opened) + ")";
			return;
		}
	}
	obs_post_load_modules();
	ok_ = true;
}

ObsHost::~ObsHost()
{
	if (started_)
		obs_shutdown();
	base_set_log_handler(nullptr, nullptr);
}

} // namespace host
