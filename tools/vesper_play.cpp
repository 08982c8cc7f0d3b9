// vesper-play: runs OBS's core without its window, loads the real media source and the plug-in, and
// plays a playlist through one VesperMusicView source, with its overlay served on loopback.

#include "demo_library.h"
#include "host/obs_host.h"
#include "terminal_keys.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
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
};

void usage()
{
	std::printf("usage: vesper-play [options] [FILE_OR_FOLDER ...]\n"
		    "Plays the files and folders through a VesperMusicView source (the demo library when none\n"
		    "are given) and serves its overlay on 127.0.0.1.\n\n"
		    "  --shuffle | --no-shuffle    play in shuffled or library order (default: shuffled)\n"
		    "  --loop | --no-loop          start over after the last track (default: loop)\n"
		    "  --behavior=NAME             stop_restart (default), pause_unpause or always_play\n"
		    "  --no-keys                   ignore the keyboard\n\n"
		    "Keys: space play/pause, n next, p previous, s stop, q quit.\n");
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

obs_data_t *sourceSettings(const Options &o)
{
	obs_data_t *settings = host::playlistSettings(o.playlist);
	if (o.shuffle >= 0)
		obs_data_set_bool(settings, "shuffle", o.shuffle == 1);
	if (o.loop >= 0)
		obs_data_set_bool(settings, "loop", o.loop == 1);
	if (!o.behavior.empty())
		obs_data_set_string(settings, "playback_behavior", o.behavior.c_str());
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
		std::fflush(stdout);
	}

private:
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
	host::VirtualDisplay display; // when there is no X display, a private one
	std::setvbuf(stdout, nullptr, _IOLBF, 0);

	if (options.playlist.empty()) {
		const std::string demo = ensureDemoLibrary();
		if (demo.empty())
			return 1;
		options.playlist.push_back(demo);
	}

	struct sigaction action = {};
	action.sa_handler = onSignal;
	sigaction(SIGINT, &action, nullptr);
	sigaction(SIGTERM, &action, nullptr);

	host::Options hostOptions;
	hostOptions.modules.push_back({VESPER_FFMPEG_MODULE, VESPER_FFMPEG_DATA});
	hostOptions.modules.push_back({VESPER_MODULE_PATH, VESPER_DATA_DIR});
	host::ObsHost obs(hostOptions);
	if (!obs.ok()) {
		std::fprintf(stderr, "could not start OBS's core: %s\n", obs.error().c_str());
		return 1;
	}

	obs_data_t *settings = sourceSettings(options);
	obs_source_t *source = obs_source_create("vesper_music_view", "VesperMusicView", settings, nullptr);
	obs_data_release(settings);
	if (!source) {
		std::fprintf(stderr, "the plug-in did not load\n");
		return 1;
	}
	if (soundServerPresent()) {
		obs_set_audio_monitoring_device("Default", "default");
		obs_source_set_monitoring_type(source, OBS_MONITORING_TYPE_MONITOR_AND_OUTPUT);
	}

	const int port = serverPortFromLog(obs.log());
	if (port > 0)
		std::printf("Overlay: http://127.0.0.1:%d/overlay/\n", port);
	else
		std::printf("The overlay server did not start (see the log above).\n");
	for (const std::string &line : obs.log().lines()) {
		if (line.rfind("[Vesper] playlist: ", 0) == 0)
			std::printf("%s\n", line.c_str() + 9);
	}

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
		std::printf("Keys: space play/pause · n next · p previous · s stop · q quit\n");
	Follower follower(port);
	while (!quitRequested) {
		const int key = options.keys ? keys.read(100) : -1;
		if (key < 0 && !(options.keys && keys.active()))
			usleep(100000);
		switch (key) {
		case ' ':
			obs_source_media_play_pause(source,
						    obs_source_media_get_state(source) == OBS_MEDIA_STATE_PLAYING);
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
	obs_set_output_source(0, nullptr);
	obs_source_release(source);
	obs_wait_for_destroy_queue();
	return 0;
}
