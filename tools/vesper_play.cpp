// vesper-play: runs OBS's core without its window, loads the real media source and the plug-in, and
// plays a playlist through one VesperMusicView source, with its overlay served on loopback.

#include "demo_library.h"
#include "host/obs_host.h"
#include "png_file.h"
#include "terminal_keys.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile std::sig_atomic_t quitRequested = 0;

void onSignal(int)
{
	quitRequested = 1;
}

struct Options
{
	std::vector<std::string> playlist;
	int shuffle = -1; // -1: the source's default
	int loop = -1;
	std::string behavior;
	bool keys = true;
	bool empty = false; // no playlist at all: the card's idle look
	std::string card;
	std::string loudness;      // off, track or album
	std::string snapshot;      // a picture of the canvas to write once the first track plays
	bool snapshotOnly = false; // and then quit
};

void usage()
{
	std::printf("usage: vesper-play [options] [FILE_OR_FOLDER ...]\n"
		    "Plays the files and folders through a VesperMusicView source (the demo library when none\n"
		    "are given) and serves its overlay on 127.0.0.1.\n\n"
		    "  --shuffle | --no-shuffle    play in shuffled or library order (default: shuffled)\n"
		    "  --loop | --no-loop          start over after the last track (default: loop)\n"
		    "  --behavior=NAME             stop_restart (default), pause_unpause or always_play\n"
		    "  --no-keys                   ignore the keyboard\n"
		    "  --empty                     start with an empty playlist (the card's idle look)\n"
		    "  --snapshot=FILE.png         write the canvas as OBS composes it, once the first track\n"
		    "                              plays (the canvas is the source's size)\n"
		    "  --snapshot-only             ... and quit then\n"
		    "  --card=auto|browser|builtin who draws the card (OBS on Debian has no browser source)\n"
		    "  --loudness=off|track|album  even the tracks' loudness (default: off); the analysis's\n"
		    "                              progress shows while it runs\n\n"
		    "Keys: space play/pause, n next, p previous (within a track's first 3 s; later, back to its\n"
		    "start), s stop, q quit.\n\n"
		    "Messages of OBS's core, the X server and the decoders go to a log file, named on start.\n");
}

bool parse(int argc, char **argv, Options &o)
{
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		if (a == "--shuffle")
			o.shuffle = 1;
		else if (a == "--no-shuffle")
			o.shuffle = 0;
		else if (a == "--loop")
			o.loop = 1;
		else if (a == "--no-loop")
			o.loop = 0;
		else if (a.rfind("--behavior=", 0) == 0)
			o.behavior = a.substr(11);
		else if (a == "--no-keys")
			o.keys = false;
		else if (a == "--empty")
			o.empty = true;
		else if (a.rfind("--snapshot=", 0) == 0)
			o.snapshot = a.substr(11);
		else if (a == "--snapshot-only")
			o.snapshotOnly = true;
		else if (a.rfind("--card=", 0) == 0)
			o.card = a.substr(7);
		else if (a.rfind("--loudness=", 0) == 0)
			o.loudness = a.substr(11);
		else if (a == "--help" || a == "-h")
			return false;
		else if (a.rfind("--", 0) == 0) {
			std::fprintf(stderr, "unknown option %s\n", a.c_str());
			return false;
		} else
			o.playlist.push_back(std::filesystem::absolute(a).string());
	}
	return true;
}

// The folder of our cache files (the demo library, the log).
std::filesystem::path cacheFolder()
{
	const char *cache = std::getenv("XDG_CACHE_HOME");
	if (cache && *cache)
		return std::filesystem::path(cache) / "vesper-music-view";
	const char *home = std::getenv("HOME");
	return std::filesystem::path(home && *home ? home : "/tmp") / ".cache" / "vesper-music-view";
}

// "12 400": thousands apart, as the progress line shows them.
std::string grouped(long long value)
{
	std::string digits = std::to_string(value);
	for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
		digits.insert(static_cast<size_t>(i), " ");
	return digits;
}

struct Ended
{
	std::atomic<int> count{0};
};

void onEnded(void *param, calldata_t *)
{
	static_cast<Ended *>(param)->count++;
}

// Waits for the source's first settings update to end (it signals media ended), printing the scan's
// progress once a second when it takes longer than a second.
void waitForPlaylist(obs_source_t *source, Ended &ended)
{
	const auto start = std::chrono::steady_clock::now();
	auto nextReport = start + std::chrono::seconds(1);
	bool reported = false;
	while (ended.count == 0 && !quitRequested) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		const auto now = std::chrono::steady_clock::now();
		if (now < nextReport)
			continue;
		nextReport = now + std::chrono::seconds(1);
		calldata_t cd = {};
		proc_handler_call(obs_source_get_proc_handler(source), "get_scan_progress", &cd);
		const long long files = calldata_int(&cd, "files");
		const long long tags = calldata_int(&cd, "tags_read");
		calldata_free(&cd);
		std::printf("   scanning… %s files%s\n", grouped(files).c_str(),
			    tags > 0 ? (", tags read " + grouped(tags)).c_str() : "");
		reported = true;
	}
	if (reported)
		std::printf("   scanned in %.1f s\n",
			    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// The value of a string member of the state document (unescaped), or empty for null or missing.
std::string member(const std::string &json, const std::string &key)
{
	const std::string marker = "\"" + key + "\":\"";
	size_t i = json.find(marker);
	if (i == std::string::npos)
		return {};
	std::string out;
	for (i += marker.size(); i < json.size() && json[i] != '"'; i++) {
		if (json[i] == '\\' && i + 1 < json.size()) {
			const char c = json[++i];
			if (c == 'n')
				out += ' ';
			else if (c == 'u' && i + 4 < json.size())
				i += 4; // control characters: dropped from the terminal line
			else if (c != 'r' && c != 't')
				out += c;
		} else {
			out += json[i];
		}
	}
	return out;
}

long number(const std::string &json, const std::string &key)
{
	const size_t i = json.find("\"" + key + "\":");
	return i == std::string::npos ? -1 : std::atol(json.c_str() + i + key.size() + 3);
}

bool flag(const std::string &json, const std::string &key)
{
	return json.find("\"" + key + "\":true") != std::string::npos;
}

// A sound server to monitor through: PulseAudio or PipeWire's Pulse socket.
bool soundServerPresent()
{
	if (const char *server = std::getenv("PULSE_SERVER"); server && *server)
		return true;
	const char *runtime = std::getenv("XDG_RUNTIME_DIR");
	const std::string dir = runtime && *runtime ? runtime : "/run/user/" + std::to_string(getuid());
	return std::filesystem::exists(dir + "/pulse/native");
}

int serverPortFromLog(const host::LogLines &log)
{
	const std::string marker = "[Vesper] embedded server at http://127.0.0.1:";
	for (const std::string &line : log.lines()) {
		const size_t at = line.find(marker);
		if (at != std::string::npos)
			return std::atoi(line.c_str() + at + marker.size());
	}
	return 0;
}

// The canvas as OBS composes it (what is on output channel 0, over a transparent background), into a PNG
// file.
bool writeCanvas(const std::string &path)
{
	obs_video_info video = {};
	obs_get_video_info(&video);
	const uint32_t width = video.base_width, height = video.base_height;
	obs_source_t *program = obs_get_output_source(0);
	std::vector<uint8_t> pixels;
	obs_enter_graphics();
	gs_texrender_t *canvas = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	if (program && gs_texrender_begin(canvas, width, height)) {
		vec4 clear;
		vec4_zero(&clear);
		gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
		gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
		obs_source_video_render(program);
		gs_texrender_end(canvas);
		gs_stagesurf_t *stage = gs_stagesurface_create(width, height, GS_RGBA);
		gs_stage_texture(stage, gs_texrender_get_texture(canvas));
		uint8_t *data = nullptr;
		uint32_t stride = 0;
		if (gs_stagesurface_map(stage, &data, &stride)) {
			pixels.resize(size_t(width) * height * 4);
			for (uint32_t y = 0; y < height; y++)
				std::memcpy(&pixels[size_t(y) * width * 4], data + size_t(y) * stride,
					    size_t(width) * 4);
			gs_stagesurface_unmap(stage);
		}
		gs_stagesurface_destroy(stage);
	}
	gs_texrender_destroy(canvas);
	obs_leave_graphics();
	obs_source_release(program);
	return !pixels.empty() && writePng(path, pixels.data(), width, height, width * 4);
}

obs_data_t *sourceSettings(const Options &o)
{
	obs_data_t *settings = host::playlistSettings(o.playlist);
	if (o.shuffle >= 0)
		obs_data_set_bool(settings, "shuffle", o.shuffle == 1);
	if (o.loop >= 0)
		obs_data_set_bool(settings, "loop", o.loop == 1);
	if (!o.behavior.empty())
		obs_data_set_string(settings, "playback_behavior", o.behavior.c_str());
	if (!o.card.empty())
		obs_data_set_string(settings, "card", o.card.c_str());
	if (!o.loudness.empty())
		obs_data_set_string(settings, "loudness", o.loudness.c_str());
	return settings;
}

// Follows the player through its own HTTP API and prints a line per track and per change of state.
class Follower
{
public:
	explicit Follower(int port) : client_("127.0.0.1", port) { client_.set_connection_timeout(1); }

	std::string state()
	{
		auto res = client_.Get("/api/state");
		return res && res->status == 200 ? res->body : std::string();
	}

	void poll()
	{
		const std::string s = state();
		if (s.empty())
			return;
		const std::string id = member(s, "id");
		const long index = number(s, "index");
		const std::string look = flag(s, "playing") ? "playing" : flag(s, "stopped") ? "stopped" : "paused";
		if (id != lastId_ || index != lastIndex_) {
			lastId_ = id;
			lastIndex_ = index;
			if (id.empty()) {
				std::printf("   (nothing to play)\n");
			} else {
				const std::string artist = member(s, "artist");
				const std::string album = member(s, "album");
				std::printf("%s [%ld/%ld] %s%s%s · %s\n",
					    look == "playing"  ? "▶"
					    : look == "paused" ? "⏸"
							       : "■",
					    index + 1, number(s, "queueLength"), member(s, "title").c_str(),
					    artist.empty() ? "" : " — ", artist.c_str(),
					    album.empty() ? "single" : album.c_str());
			}
			lastLook_ = look;
		} else if (look != lastLook_) {
			lastLook_ = look;
			std::printf("   %s\n", look.c_str());
		}
		pollLoudness();
		std::fflush(stdout);
	}

	// The loudness analysis's progress, a line when it moved (at most every 2 s) and one when it is done.
	void pollLoudness()
	{
		const auto now = std::chrono::steady_clock::now();
		if (now < nextLoudness_)
			return;
		nextLoudness_ = now + std::chrono::seconds(2);
		auto res = client_.Get("/api/loudness");
		if (!res || res->status != 200 || member(res->body, "mode") == "off")
			return;
		const std::string &l = res->body;
		const long known = number(l, "known"), tracks = number(l, "tracks");
		if (known == lastKnown_ || tracks <= 0)
			return;
		lastKnown_ = known;
		const size_t gain = l.find("\"gainDb\":");
		std::printf(
			"   loudness: %ld of %ld tracks known (%ld measured%s)%s · this track %+.1f dB (%s)\n", known,
			tracks, number(l, "measured"),
			number(l, "failed") > 0 ? (", " + std::to_string(number(l, "failed")) + " unreadable").c_str()
						: "",
			known + number(l, "failed") >= tracks ? ", done" : "",
			gain == std::string::npos ? 0.0 : std::atof(l.c_str() + gain + 9), member(l, "source").c_str());
	}

private:
	std::chrono::steady_clock::time_point nextLoudness_;
	long lastKnown_ = -1;
	httplib::Client client_;
	std::string lastId_ = "\x01";
	long lastIndex_ = -2;
	std::string lastLook_;
};

} // namespace

int main(int argc, char **argv)
{
	Options options;
	if (!parse(argc, argv, options)) {
		usage();
		return 2;
	}
	for (const std::string &entry : options.playlist) {
		std::error_code ec;
		if (!std::filesystem::exists(entry, ec)) {
			std::fprintf(stderr, "vesper-play: no such file or folder: %s\n", entry.c_str());
			return 2;
		}
	}
	std::setvbuf(stdout, nullptr, _IOLBF, 0);

	// The host's own messages (OBS's core, the X server, the decoders) go to a log file, so that only
	// our lines reach the terminal.
	std::error_code ec;
	std::filesystem::create_directories(cacheFolder(), ec);
	const std::string logPath = (cacheFolder() / "vesper-play.log").string();
	const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	const int terminalErr = dup(STDERR_FILENO);
	if (logFd >= 0)
		dup2(logFd, STDERR_FILENO);
	FILE *errors = fdopen(terminalErr, "w");
	if (!errors)
		errors = stdout;
	std::setvbuf(errors, nullptr, _IONBF, 0);

	host::VirtualDisplay display(logFd); // when there is no X display, a private one

	if (options.playlist.empty() && !options.empty) {
		const std::string demo = ensureDemoLibrary(stdout);
		if (demo.empty()) {
			std::fprintf(errors, "vesper-play: could not make the demo library (see %s)\n",
				     logPath.c_str());
			return 1;
		}
		options.playlist.push_back(demo);
	}

	struct sigaction action = {};
	action.sa_handler = onSignal;
	sigaction(SIGINT, &action, nullptr);
	sigaction(SIGTERM, &action, nullptr);

	host::Options hostOptions;
	// The canvas is the source's size: the picture on it is the card, as OBS draws it.
	hostOptions.width = 1000;
	hostOptions.height = 250;
	hostOptions.modules.push_back({VESPER_FFMPEG_MODULE, VESPER_FFMPEG_DATA});
	hostOptions.modules.push_back({VESPER_TEXT_MODULE, VESPER_TEXT_DATA}); // the built-in card's text
	hostOptions.modules.push_back({VESPER_MODULE_PATH, VESPER_DATA_DIR});
	// As OBS keeps it: the library database (tags, loudness) lasts from one run to the next.
	hostOptions.moduleConfigPath = (cacheFolder() / "plugin_config").string();
	host::ObsHost obs(hostOptions);
	for (const std::string &line : obs.log().lines()) // what start-up logged, then the rest as it comes
		std::fprintf(stderr, "%s\n", line.c_str());
	obs.log().echo = true; // into the log file
	if (!obs.ok()) {
		std::fprintf(errors, "vesper-play: could not start OBS's core: %s (see %s)\n", obs.error().c_str(),
			     logPath.c_str());
		return 1;
	}
	std::printf("Log: %s\n", logPath.c_str());

	obs_data_t *settings = sourceSettings(options);
	obs_source_t *source = obs_source_create("vesper_music_view", "VesperMusicView", settings, nullptr);
	obs_data_release(settings);
	if (!source) {
		std::fprintf(errors, "vesper-play: the plug-in did not load (see %s)\n", logPath.c_str());
		return 1;
	}
	Ended ended;
	signal_handler_connect(obs_source_get_signal_handler(source), "media_ended", onEnded, &ended);
	if (soundServerPresent()) {
		obs_set_audio_monitoring_device("Default", "default");
		obs_source_set_monitoring_type(source, OBS_MONITORING_TYPE_MONITOR_AND_OUTPUT);
	}

	// The playlist first: a folder without audio says so before anything else.
	waitForPlaylist(source, ended);
	int status = 0;
	for (const std::string &line : obs.log().lines(LOG_WARNING)) {
		if (!options.empty && line.rfind("[Vesper] playlist: ", 0) == 0) {
			std::fprintf(errors, "vesper-play: %s (%s)\n", line.c_str() + 19,
				     options.playlist.size() == 1 ? options.playlist[0].c_str() : "the playlist");
			status = 1;
		}
	}

	const int port = serverPortFromLog(obs.log());
	if (status == 0) {
		if (port > 0) {
			std::printf("Overlay: http://127.0.0.1:%d/overlay/\n", port);
			std::printf("Control panel (any web browser, or a custom browser dock where OBS has one): "
				    "http://127.0.0.1:%d/overlay/?panel\n",
				    port);
		} else {
			std::printf("The overlay server did not start (see %s).\n", logPath.c_str());
		}
	}

	if (status == 0 && !quitRequested) {
		// Shown on the output like a source in the live scene; then make sure it plays, whatever the
		// behaviour does on activation.
		obs_set_output_source(0, source);
		for (int i = 0; i < 50 && obs_source_media_get_state(source) != OBS_MEDIA_STATE_PLAYING; i++) {
			if (i == 10)
				obs_source_media_play_pause(source, false);
			usleep(20000);
		}

		TerminalKeys keys;
		if (options.keys && keys.active())
			std::printf("Keys: space play/pause · n next · p previous (after a track's first 3 s: back to "
				    "its start) · s stop · q quit\n");
		Follower follower(port);
		const auto started = std::chrono::steady_clock::now();
		bool snapped = options.snapshot.empty();
		while (!quitRequested) {
			if (!snapped && std::chrono::steady_clock::now() - started > std::chrono::milliseconds(1500)) {
				// Playing a moment: the cover is decoded, the text drawn, the card faded in.
				snapped = true;
				if (writeCanvas(options.snapshot))
					std::printf("Snapshot: %s\n", options.snapshot.c_str());
				else
					std::fprintf(errors, "vesper-play: could not write %s\n",
						     options.snapshot.c_str());
				if (options.snapshotOnly)
					quitRequested = 1;
			}
			const int key = options.keys ? keys.read(100) : -1;
			if (key < 0 && !(options.keys && keys.active()))
				usleep(100000);
			switch (key) {
			case ' ':
				obs_source_media_play_pause(source, obs_source_media_get_state(source) ==
									    OBS_MEDIA_STATE_PLAYING);
				break;
			case 'n':
				obs_source_media_next(source);
				break;
			case 'p':
				obs_source_media_previous(source);
				break;
			case 's':
				obs_source_media_stop(source);
				break;
			case 'q':
				quitRequested = 1;
				break;
			default:
				break;
			}
			if (port > 0)
				follower.poll();
		}
		std::printf("Bye.\n");
	}

	signal_handler_disconnect(obs_source_get_signal_handler(source), "media_ended", onEnded, &ended);
	obs_set_output_source(0, nullptr);
	obs_source_release(source);
	obs_wait_for_destroy_queue();
	return status;
}
