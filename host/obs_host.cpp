#include "obs_host.h"

#include <util/base.h>
#include <util/bmem.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace host {

void ensureDisplay(int argc, char **argv)
{
	const char *display = std::getenv("DISPLAY");
	if (display && *display)
		return;
	std::vector<char *> args;
	args.push_back(const_cast<char *>("xvfb-run"));
	args.push_back(const_cast<char *>("-a"));
	args.push_back(const_cast<char *>("-s"));
	args.push_back(const_cast<char *>("-screen 0 1280x720x24"));
	for (int i = 0; i < argc; i++)
		args.push_back(argv[i]);
	args.push_back(nullptr);
	execvp("xvfb-run", args.data());
	std::perror("xvfb-run");
	std::exit(127);
}

void LogLines::add(int level, const std::string &line)
{
	std::lock_guard<std::mutex> lock(mutex_);
	lines_.emplace_back(level, line);
	if (echo)
		std::fprintf(stderr, "%s\n", line.c_str());
}

std::vector<std::string> LogLines::lines() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	std::vector<std::string> out;
	for (const auto &entry : lines_)
		out.push_back(entry.second);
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

ObsHost::ObsHost(const Options &options)
{
	base_set_log_handler(logHandler, &log_);
	allocsBefore_ = bnum_allocs();
	if (!obs_startup("en-US", nullptr, nullptr)) {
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
