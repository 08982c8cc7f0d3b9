/*
 * Builds a small music library by running sox and ffmpeg as child processes, and reuses it on
 * later calls. Each track is synthesised into one scratch WAV that the next track overwrites, so
 * tracks are made one after another; ffmpeg then encodes and tags it. Covers follow the tracks. A
 * marker file written last tells a finished library from a partial one, so a failed or interrupted
 * run starts again from the first track.
 */
#include "demo_library.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs a program with its arguments as given, without a shell in between.
bool runProgram(const std::vector<std::string> &args)
{
	const pid_t pid = fork();
	if (pid < 0)
		return false;
	// execvp returns only on failure. The child then leaves by _exit, which does not flush stdio
	// buffers copied from the parent, and status 127 makes the caller see a failed run.
	if (pid == 0) {
		std::vector<char *> argv;
		for (const std::string &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execvp(argv[0], argv.data());
		_exit(127);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	// A program ended by a signal counts as failed too, since it has no exit status to compare.
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An empty variable is treated like an unset one. With neither set, the result is
// /tmp/.cache/vesper-music-view.
fs::path cacheFolder()
{
	const char *cache = std::getenv("XDG_CACHE_HOME");
	if (cache && *cache)
		return fs::path(cache) / "vesper-music-view";
	const char *home = std::getenv("HOME");
	return fs::path(home && *home ? home : "/tmp") / ".cache" / "vesper-music-view";
}

// The extension of `file` decides the encoding, and `artist` is the only tag passed to ffmpeg.
struct DemoTrack
{
	const char *folder;
	const char *file;
	const char *artist;
	double root; // Hz: the chord each track is made of
};

// The message in ensureDemoLibrary states the number of entries, so it has to change with this
// table.
const DemoTrack kTracks[] = {
	{"Nocturne Drive", "01 Night Drive.mp3", "Lumen Arcade", 220.0},
	{"Nocturne Drive", "02 Neon Rain.mp3", "Lumen Arcade", 246.94},
	{"Nocturne Drive", "03 Underpass.mp3", "Lumen Arcade", 196.0},
	{"Nocturne Drive", "04 Last Exit.mp3", "Lumen Arcade", 261.63},
	{"Glass Harbour", "01 Tidewater.flac", "The Quiet Fleet", 174.61},
	{"Glass Harbour", "02 Lighthouse Keeper.flac", "The Quiet Fleet", 207.65},
	{"Glass Harbour", "03 Salt and Static.flac", "The Quiet Fleet", 233.08},
	{"Low Tide Sessions", "01 Driftwood.ogg", "Mara Vell", 185.0},
	{"Low Tide Sessions", "02 Slow Current.ogg", "Mara Vell", 164.81},
	{"Low Tide Sessions", "03 Shoreline (Live).ogg", "Mara Vell", 277.18},
	{"Music", "Midnight Signal.mp3", "Orbit Child", 293.66},
	{"Music", "Paper Moons.mp3", "Ivy & The Lanterns", 155.56},
	{"Music", "Streetlight Waltz.mp3", "Hollow Pines", 349.23},
};

// `colours` is pasted unchanged into an ffmpeg filter string, so it keeps that filter's option
// syntax.
struct DemoCover
{
	const char *folder;
	const char *file;
	const char *colours; // two colours of the gradient
};

const DemoCover kCovers[] = {
	{"Nocturne Drive", "cover.png", "c0=0x2b1055:c1=0xd53a9d"},
	{"Glass Harbour", "cover.jpg", "c0=0x0f4c75:c1=0x3fc1c9"},
	{"Low Tide Sessions", "cover.jpeg", "c0=0x7f5a83:c1=0xf7b42c"},
};

bool makeTrack(const fs::path &folder, const DemoTrack &t, const fs::path &scratch)
{
	const fs::path wav = scratch / "tone.wav";
	// Ratios of a major third and a fifth above the root: 220 Hz gives 277.2 and 330 Hz.
	const std::string third = std::to_string(t.root * 1.26);
	const std::string fifth = std::to_string(t.root * 1.5);
	// A soft major chord, swelling in and out, 24 seconds long.
	if (!runProgram({"sox",
			 "-n",
			 "-r",
			 "44100",
			 "-c",
			 "2",
			 wav.string(),
			 "synth",
			 "24",
			 "sine",
			 std::to_string(t.root),
			 "sine",
			 fifth,
			 "sine",
			 third,
			 "remix",
			 "1,3",
			 "2,3",
			 "tremolo",
			 "0.5",
			 "30",
			 "fade",
			 "q",
			 "2",
			 "24",
			 "3",
			 "gain",
			 "-n",
			 "-9"}))
		return false;
	const fs::path out = folder / t.folder / t.file;
	fs::create_directories(out.parent_path());
	std::vector<std::string> args = {"ffmpeg", "-v",         "error",     "-y",
					 "-i",     wav.string(), "-metadata", std::string("artist=") + t.artist};
	// Ogg can carry several codecs, so Vorbis is named; for the others ffmpeg chooses by the
	// extension.
	if (out.extension() == ".ogg")
		args.insert(args.end(), {"-c:a", "libvorbis"});
	args.push_back(out.string());
	return runProgram(args);
}

bool makeCover(const fs::path &folder, const DemoCover &c)
{
	const fs::path out = folder / c.folder / c.file;
	fs::create_directories(out.parent_path());
	// The gradients source produces frames without end, so exactly one is requested.
	return runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
			   std::string("gradients=s=512x512:n=2:type=radial:") + c.colours, "-frames:v", "1",
			   out.string()});
}

} // namespace

std::string ensureDemoLibrary(FILE *out)
{
	const fs::path folder = cacheFolder() / "demo-library";
	const fs::path done = folder / ".complete";
	// Only the marker is checked, not the tracks, so edits to the tables reach an existing library
	// only once the marker is deleted.
	if (fs::exists(done))
		return folder.string();

	std::fprintf(out, "Making the demo library (13 short tracks, once; about 20 s) in %s ...\n", folder.c_str());
	std::error_code ec;
	fs::create_directories(folder, ec);
	const fs::path scratch = folder / ".scratch";
	fs::create_directories(scratch, ec);
	// After the first failure the && stops further programs from being started.
	bool ok = true;
	for (const DemoTrack &t : kTracks)
		ok = ok && makeTrack(folder, t, scratch);
	for (const DemoCover &c : kCovers)
		ok = ok && makeCover(folder, c);
	// Done before the result is checked, so a failed run leaves no scratch folder either.
	fs::remove_all(scratch, ec);
	if (!ok) {
		std::fprintf(out, "Could not make the demo library (are sox and ffmpeg installed?)\n");
		return {};
	}
	std::ofstream(done).put('\n');
	return folder.string();
}
