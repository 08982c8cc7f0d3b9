#include "player/track_path.h"
#include "library/track_metadata.h"
#include "support/library_reads.h"
#include "support/fixtures.h"
#include "support/tracks.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "support/another_user.h"

#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <atomic>
#include <thread>

using fixtures::makeAudio;
using fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

// The library in scan order, read through the player: shuffle off, walk the queue from the start.
std::vector<Track> libraryOf(MusicServer &player)
{
	std::vector<Track> tracks;
	const StateSnapshot first = player.snapshot();
	for (int i = 0; i < first.queueLength; i++) {
		tracks.push_back(player.snapshot().track);
		player.next();
	}
	return tracks;
}

struct ScanResult
{
	bool ok;
	std::string message;
	std::vector<Track> tracks;
};

ScanResult scan(const std::vector<std::string> &entries)
{
	MusicServer player;
	player.setShuffle(false);
	player.setLoop(true);
	ScanResult r;
	r.ok = player.setPlaylist(entries, r.message);
	r.tracks = libraryOf(player);
	return r;
}

std::vector<std::string> relativePaths(const std::vector<Track> &tracks, const fs::path &root)
{
	std::vector<std::string> out;
	for (const Track &t : tracks)
		out.push_back(fs::u8path(t.path).lexically_relative(root).generic_u8string());
	return out;
}

} // namespace

// Each case builds a small tree of real files, scans its entries and checks the library order.
TEST(Scan, OrderAndFolderRules){const struct {const char * name;
std::vector<std::string> audio;   // audio files to make, relative to the root
std::vector<std::string> other;   // other files
std::vector<std::string> entries; // relative to the root
std::vector<std::string> expected;
}
cases[] = {
	{"byte order of names",
	 {"d/b.mp3", "d/a.mp3", "d/B.mp3", "d/9.mp3", "d/10.mp3", "d/\xc3\x84.mp3"},
	 {},
	 {"d"},
#ifdef _WIN32 // B.mp3 and b.mp3 are one file where names ignore case
	 {"d/10.mp3", "d/9.mp3", "d/a.mp3", "d/b.mp3", "d/\xc3\x84.mp3"}},
#else
	 {"d/10.mp3", "d/9.mp3", "d/B.mp3", "d/a.mp3", "d/b.mp3", "d/\xc3\x84.mp3"}},
#endif
	{"digits are not numbers", {"d/2.mp3", "d/10.mp3", "d/1.mp3"}, {}, {"d"}, {"d/1.mp3", "d/10.mp3", "d/2.mp3"}},
	{"files of a folder win over its sub-folders",
	 {"Rec/Live/b.wav", "Rec/Live/a.mp3", "Rec/Demos/x.ogg", "Rec/Demos/Old/y.mp3"},
	 {},
	 {"Rec"},
	 {"Rec/Demos/x.ogg", "Rec/Live/a.mp3", "Rec/Live/b.wav"}},
	{"folders without audio are descended",
	 {"r/a/b/c/deep.flac", "r/z/top.m4a"},
	 {"r/a/readme.txt"},
	 {"r"},
	 {"r/a/b/c/deep.flac", "r/z/top.m4a"}},
	{"entries keep their order", {"B/1.mp3", "A/1.mp3"}, {}, {"B", "A"}, {"B/1.mp3", "A/1.mp3"}},
	{"same folder twice", {"d/x.opus"}, {}, {"d", "d"}, {"d/x.opus", "d/x.opus"}},
	{"file entries and folder entries",
	 {"d/x.aac", "d/y.wav"},
	 {},
	 {"d/y.wav", "d"},
	 {"d/y.wav", "d/x.aac", "d/y.wav"}},
	{"hidden files count, odd names do not",
	 {"d/.hidden.mp3", "d/Song.MP3"},
	 {"d/.mp3", "d/song.", "d/song", "d/notes.txt", "d/cover.png"},
	 {"d"},
	 {"d/.hidden.mp3", "d/Song.MP3"}},
	{"empty and missing entries are skipped", {"d/x.mp3"}, {}, {"", "missing", "d/none.mp3", "d"}, {"d/x.mp3"}},
	{"a path with .. resolves", {"d/x.mp3"}, {}, {"d/../d/./x.mp3"}, {"d/x.mp3"}},
};
for (const auto &c : cases) {
	TempDir dir;
	for (const auto &f : c.audio)
		makeAudio(dir / f);
	for (const auto &f : c.other)
		fixtures::writeText(dir / f, "x");
	std::vector<std::string> entries;
	for (const auto &e : c.entries)
		entries.push_back(e.empty() ? e : (fixtures::u8(dir / e)));
	const ScanResult r = scan(entries);
	EXPECT_TRUE(r.ok) << c.name << ": " << r.message;
	EXPECT_EQ(r.message, "") << c.name;
	EXPECT_EQ(relativePaths(r.tracks, dir.path()), c.expected) << c.name;
}
}

TEST(Scan, TrackFieldsByOrigin)
{
	TempDir dir;
	makeAudio(dir / "Albums/Coastline/Night Drive.mp3");
	fixtures::writeText(dir / "Albums/Coastline/cover.jpg", "jpg");
	makeAudio(dir / "Albums/Bare/b.flac");
	makeAudio(dir / "Music/single.ogg");
	fixtures::writeText(dir / "Music/cover.png", "png");
	makeAudio(dir / "MUSIC2/MUSIC/loud.wav");
	makeAudio(dir / "My Music/mine.m4a");
	const auto at = [&](const char *relative) { return fixtures::u8(dir / relative); };

	const ScanResult r =
		scan({at("Albums"), at("Music"), at("MUSIC2"), at("My Music"), at("Albums/Coastline/Night Drive.mp3")});
	ASSERT_EQ(r.tracks.size(), 6u);

	const Track &album = r.tracks[1];
	EXPECT_EQ(album.path, at("Albums/Coastline/Night Drive.mp3"));
	EXPECT_EQ(album.id, encodeTrackId(album.path));
	EXPECT_EQ(album.title, "Night Drive");
	EXPECT_EQ(album.album, "Coastline");
	EXPECT_EQ(album.artist, fixtures::kArtist);
	EXPECT_EQ(album.coverPath, at("Albums/Coastline/cover.jpg"));
	EXPECT_FALSE(album.single);

	const Track &bare = r.tracks[0];
	EXPECT_EQ(bare.album, "Bare");
	EXPECT_EQ(bare.coverPath, "");
	EXPECT_FALSE(bare.single);

	for (int i : {2, 3}) { // Music and MUSIC: singles, no album, no cover
		const Track &single = r.tracks[static_cast<size_t>(i)];
		EXPECT_TRUE(single.single) << single.path;
		EXPECT_EQ(single.album, "") << single.path;
		EXPECT_EQ(single.coverPath, "") << single.path;
		EXPECT_EQ(single.artist, fixtures::kArtist);
	}

	EXPECT_EQ(r.tracks[4].album, "My Music");
	EXPECT_FALSE(r.tracks[4].single);

	const Track &entry = r.tracks[5]; // the same file named directly: a single without cover
	EXPECT_EQ(entry.id, album.id);
	EXPECT_TRUE(entry.single);
	EXPECT_EQ(entry.album, "");
	EXPECT_EQ(entry.coverPath, "");
	EXPECT_EQ(entry.title, "Night Drive");
}

TEST(Scan, NonAsciiNamesKeepTheirBytes)
{
	TempDir dir;
	const std::string name = "\xe5\xa4\x9c\xe3\x81\xae\xe6\x9b\xb2"; // three Japanese characters
	makeAudio(dir / ("Alb\xc3\xbcm/" + name + ".flac"));
	const ScanResult r = scan({fixtures::u8(dir.path())});
	ASSERT_EQ(r.tracks.size(), 1u);
	EXPECT_EQ(r.tracks[0].title, name);
	EXPECT_EQ(r.tracks[0].album, "Alb\xc3\xbcm");
	EXPECT_EQ(r.tracks[0].id, encodeTrackId(fixtures::u8(dir / ("Alb\xc3\xbcm/" + name + ".flac"))));
}

TEST(Scan, LinksAreFollowedAndReportedUnderTheirTarget)
{
	TempDir dir;
	if (!fixtures::canMakeLinks(dir.path()))
		GTEST_SKIP() << "symbolic links cannot be made here";
	makeAudio(dir / "real/Album/a.mp3");
	fs::create_directory_symlink(dir / "real/Album", dir / "linked");
	fs::create_directories(dir / "songs");
	fs::create_symlink(dir / "real/Album/a.mp3", dir / "songs/link.mp3");
	const ScanResult r = scan({fixtures::u8(dir / "linked"), fixtures::u8(dir / "songs")});
	ASSERT_EQ(r.tracks.size(), 2u);
	EXPECT_EQ(r.tracks[0].path, fixtures::u8(dir / "real/Album/a.mp3"));
	EXPECT_EQ(r.tracks[0].album, "Album");
	// A file link inside a folder is listed under its own name, in the folder it stands in.
	EXPECT_EQ(r.tracks[1].path, fixtures::u8(dir / "songs/link.mp3"));
	EXPECT_EQ(r.tracks[1].album, "songs");
	EXPECT_EQ(r.tracks[1].artist, fixtures::kArtist);
}

TEST(Scan, FolderLinkCyclesEnd)
{
	TempDir dir;
	if (!fixtures::canMakeLinks(dir.path()))
		GTEST_SKIP() << "symbolic links cannot be made here";
	makeAudio(dir / "top/c/song.mp3");
	fs::create_directories(dir / "top/a/b");
	fs::create_directory_symlink(dir / "top", dir / "top/a/b/back"); // leads back into the walk
	fs::create_directory_symlink(dir / "top/a", dir / "top/a/self");
	const ScanResult r = scan({fixtures::u8(dir / "top")});
	ASSERT_TRUE(r.ok);
	EXPECT_EQ(relativePaths(r.tracks, dir.path()), std::vector<std::string>{"top/c/song.mp3"});
}

TEST(Scan, Failures)
{
	TempDir dir;
	fixtures::writeText(dir / "notes.txt", "x");
	fs::create_directories(dir / "empty/sub");
	const std::string root = fixtures::u8(dir.path());
	const struct
	{
		const char *name;
		std::vector<std::string> entries;
		const char *message;
	} cases[] = {
		{"no entries", {}, "Playlist is empty"},
		{"only empty entries", {"", ""}, "No audio found in playlist"},
		{"missing paths", {root + "/missing", "/no/such/folder/x.mp3"}, "No audio found in playlist"},
		{"a text file", {root + "/notes.txt"}, "No audio found in playlist"},
		{"folders without audio", {root + "/empty"}, "No audio found in playlist"},
		{"a URL", {"https://example.invalid/stream.mp3"}, "No audio found in playlist"},
	};
	for (const auto &c : cases) {
		MusicServer player;
		loadTracks(player, 3);
		player.play();
		player.seek(12);
		const uint64_t gen = player.trackGeneration();
		std::string message;
		EXPECT_FALSE(player.setPlaylist(c.entries, message)) << c.name;
		EXPECT_EQ(message, c.message) << c.name;
		const StateSnapshot s = player.snapshot();
		EXPECT_EQ(s.queueLength, 0) << c.name;
		EXPECT_EQ(s.index, -1) << c.name;
		EXPECT_TRUE(s.stopped && !s.playing) << c.name;
		EXPECT_EQ(s.position, 12) << c.name << ": the clock is left as it was";
		EXPECT_EQ(player.trackGeneration(), gen) << c.name;
		std::string path, cover;
		EXPECT_FALSE(player.findTrackById("t0", path, cover)) << c.name;
	}
}

TEST(Scan, SuccessResetsThePlayerAndGrowsGeneration)
{
	TempDir dir;
	makeAudio(dir / "d/a.mp3");
	makeAudio(dir / "d/b.mp3");
	MusicServer player;
	player.setShuffle(false);
	std::string message;
	ASSERT_TRUE(player.setPlaylist({fixtures::u8(dir.path())}, message));
	player.next();
	player.seek(30);
	const uint64_t gen = player.trackGeneration();
	ASSERT_TRUE(player.setPlaylist({fixtures::u8(dir.path())}, message));
	const StateSnapshot s = player.snapshot();
	EXPECT_EQ(s.index, 0);
	EXPECT_TRUE(s.stopped);
	EXPECT_FALSE(s.playing);
	EXPECT_EQ(s.position, 0);
	EXPECT_EQ(s.duration, 0);
	EXPECT_EQ(s.seekTo, -1);
	EXPECT_EQ(s.track.title, "a");
	EXPECT_EQ(player.trackGeneration(), gen + 2);

	ASSERT_TRUE(player.loadRoot(fixtures::u8(dir / "d/b.mp3"), message));
	EXPECT_EQ(player.snapshot().track.title, "b");
	EXPECT_FALSE(player.loadRoot("", message));
	EXPECT_EQ(message, "No audio found in playlist");
}

// A file-system error ends the scan; the player is left as after a failed load and the error reaches
// the caller. (An entry that cannot be resolved is such an error; the same link as a child of a folder
// is passed over.)
TEST(Scan, FileSystemErrorLeavesAnEmptyStoppedPlayer)
{
	TempDir dir;
	if (!fixtures::canMakeLinks(dir.path()))
		GTEST_SKIP() << "symbolic links cannot be made here";
	makeAudio(dir / "d/a.mp3");
	fs::create_symlink("loop.mp3", dir / "d/loop.mp3"); // resolving it fails with "too many links"
	MusicServer player;
	loadTracks(player, 3);
	player.play();
	std::string message;
	EXPECT_THROW(player.setPlaylist({fixtures::u8(dir / "d/loop.mp3")}, message), fs::filesystem_error);
	const StateSnapshot s = player.snapshot();
	EXPECT_EQ(s.queueLength, 0);
	EXPECT_EQ(s.index, -1);
	EXPECT_TRUE(s.stopped);
	EXPECT_FALSE(s.playing);
	std::string path, cover;
	EXPECT_FALSE(player.findTrackById("t0", path, cover));
}

#ifndef _WIN32 // inotify
// The walk runs outside the player lock: once the scan is reading the tags of the first album, another
// thread still gets a snapshot at once, and it shows the old library, not the new one.
TEST(Scan, SnapshotsDoNotWaitForAScan)
{
	TempDir dir;
	for (int i = 0; i < 1500; i++)
		makeAudio(dir / ("Album" + std::to_string(i % 30) + "/t" + std::to_string(i) + ".flac"));
	MusicServer player;
	loadTracks(player, 2);
	player.play();

	// The first folder walked is Album0: the tag reader opening its files shows the scan is under way.
	const int watch = inotify_init1(IN_CLOEXEC);
	ASSERT_GE(watch, 0);
	ASSERT_GE(inotify_add_watch(watch, (dir / "Album0").c_str(), IN_OPEN), 0);

	std::atomic<bool> finished{false};
	std::thread scanner([&] {
		std::string message;
		player.setPlaylist({fixtures::u8(dir.path())}, message);
		finished = true;
	});
	alignas(inotify_event) char events[4096];
	const ssize_t got = read(watch, events, sizeof events); // blocks until a file of Album0 is opened
	const StateSnapshot during = player.snapshot();
	const bool scanStillRunning = !finished;
	scanner.join();
	close(watch);

	ASSERT_GT(got, 0);
	EXPECT_TRUE(scanStillRunning);
	EXPECT_EQ(during.queueLength, 2) << "the snapshot waited for the scan to install its library";
	EXPECT_TRUE(during.playing);
	EXPECT_EQ(player.snapshot().queueLength, 1500);
}
#endif

// A child whose type cannot be told - a link that loops, a link into a folder the scan may not search -
// is passed over like a missing one; the rest of the folder is scanned. (Run as another user, since root
// may search any folder.)
TEST(Scan, LoopingLinksAndRefusedChildrenArePassedOver)
{
	TempDir dir;
	if (!fixtures::canMakeLinks(dir.path()))
		GTEST_SKIP() << "symbolic links cannot be made here";
	makeAudio(dir / "d/a.mp3");
	makeAudio(dir / "d/locked/hidden.mp3");
	fs::create_symlink("loop1.mp3", dir / "d/loop2.mp3");
	fs::create_symlink("loop2.mp3", dir / "d/loop1.mp3");
	fs::create_symlink(dir / "d/locked/hidden.mp3", dir / "d/refused.mp3");
	fs::create_symlink(dir / "d/locked", dir / "d/refused-folder");
	fs::permissions(dir.path(), fs::perms::all);
	fs::permissions(dir / "d", fs::perms::all);
	fs::permissions(dir / "d/a.mp3", fs::perms::all);
	fs::permissions(dir / "d/locked", fs::perms::none);

	const ScanResult asUs = scan({fixtures::u8(dir / "d")});
	EXPECT_TRUE(asUs.ok) << asUs.message;
	EXPECT_EQ(relativePaths(asUs.tracks, dir.path()).front(), "d/a.mp3");

#ifdef _WIN32
	fs::permissions(dir / "d/locked", fs::perms::owner_all);
#else
	if (geteuid() != 0) {
		fs::permissions(dir / "d/locked", fs::perms::owner_all);
		GTEST_SKIP() << "a refused query needs another user, which needs root";
	}
	const std::string outcome = fixtures::asAnotherUser([&] {
		std::string paths;
		for (const std::string &p : relativePaths(scan({fixtures::u8(dir / "d")}).tracks, dir.path()))
			paths += p + ";";
		return paths;
	});
	fs::permissions(dir / "d/locked", fs::perms::owner_all);
	EXPECT_EQ(outcome, "d/a.mp3;");
#endif
}
