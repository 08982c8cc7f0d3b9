#include "library/loader.h"
#include "support/fixtures.h"
#include "support/hang_fs.h"
#include "support/tracks.h"

#include <gtest/gtest.h>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using fixtures::makeAudio;
using fixtures::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Holds every scan at its start until released or cancelled, and counts the scans that started.
class Gate
{
public:
	Gate()
	{
		LibraryLoader::setScanGate([this](const std::atomic<bool> &cancel) {
			started++;
			while (held && !cancel)
				std::this_thread::sleep_for(1ms);
		});
	}
	~Gate() { LibraryLoader::setScanGate(nullptr); }
	void release() { held = false; }
	bool waitStarted(int n)
	{
		for (int i = 0; i < 5000 && started < n; i++)
			std::this_thread::sleep_for(1ms);
		return started >= n;
	}

	std::atomic<bool> held{true};
	std::atomic<int> started{0};
};

// Three folders of differently named tracks: what is installed tells which request won.
struct Folders
{
	TempDir dir;
	Folders()
	{
		for (const char *f : {"X/x1.mp3", "X/x2.mp3", "Y/y1.mp3", "Z/z1.mp3", "Z/z2.mp3", "Z/z3.mp3"})
			makeAudio(dir / f);
	}
	std::vector<std::string> entry(const char *name) const { return {fixtures::u8(dir / name)}; }
};

// A file's modification time, exactly, and setting it back.
#ifdef _WIN32
using ModificationTime = FILETIME;
ModificationTime modificationTime(const fs::path &path)
{
	FILETIME written = {};
	HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
			       OPEN_EXISTING, 0, nullptr);
	GetFileTime(h, nullptr, nullptr, &written);
	CloseHandle(h);
	return written;
}
bool putBack(const fs::path &path, const ModificationTime &time)
{
	HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
			       OPEN_EXISTING, 0, nullptr);
	const bool ok = SetFileTime(h, nullptr, nullptr, &time);
	CloseHandle(h);
	return ok;
}
bool same(const ModificationTime &a, const ModificationTime &b)
{
	return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}
#else
using ModificationTime = timespec;
ModificationTime modificationTime(const fs::path &path)
{
	struct stat st = {};
	stat(path.c_str(), &st);
	return st.st_mtim;
}
bool putBack(const fs::path &path, const ModificationTime &time)
{
	const timespec times[2] = {{0, UTIME_OMIT}, time};
	return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}
bool same(const ModificationTime &a, const ModificationTime &b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
#endif

PlaylistOutcome outcomeOf(LibraryLoader &loader, uint64_t ticket)
{
	PlaylistOutcome out;
	EXPECT_TRUE(loader.playlistOutcome(ticket, out, 10s)) << "ticket " << ticket << " never ended";
	return out;
}

} // namespace

TEST(Loader, TheNewestSettingsUpdateWinsAndABurstCostsTwoScans)
{
	Folders folders;
	Gate gate;
	MusicServer player;
	LibraryLoader &loader = player.loader();
	const uint64_t a = loader.requestPlaylist(folders.entry("X"), false, true);
	ASSERT_TRUE(gate.waitStarted(1)); // A is scanning
	uint64_t last = 0;
	for (int i = 0; i < 8; i++) // a user typing: each change an update
		last = loader.requestPlaylist(folders.entry(i % 2 ? "Y" : "Z"), false, i < 7);
	// The running scan stops at once (the gate sees its cancel flag) and the newest starts, still held.
	ASSERT_TRUE(gate.waitStarted(2));
	PlaylistOutcome out;
	EXPECT_FALSE(loader.playlistOutcome(last, out, 0ms)) << "the newest is held";
	EXPECT_TRUE(outcomeOf(loader, a).superseded);
	gate.release();

	out = outcomeOf(loader, last);
	EXPECT_TRUE(out.ok && !out.superseded) << out.message;
	EXPECT_EQ(gate.started, 2) << "the scan that was running, then the newest";
	const StateSnapshot s = player.snapshot();
	EXPECT_EQ(s.queueLength, 1);
	EXPECT_EQ(s.track.title, "y1");
	EXPECT_TRUE(s.stopped);
	EXPECT_FALSE(s.loop) << "the flags of the newest update are installed with it";
	EXPECT_FALSE(s.shuffle);
}

// An update that keeps playing: the new library goes in without a stop when it holds the current track,
// with one otherwise; and one that supersedes an update not yet installed stops as that one would have.
TEST(Loader, AnUpdateThatKeepsPlayingStopsOnlyWhenTheCurrentTrackIsGone)
{
	Folders folders;
	MusicServer player;
	LibraryLoader &loader = player.loader();
	ASSERT_TRUE(outcomeOf(loader, loader.requestPlaylist(folders.entry("Z"), false, true)).ok);
	player.play();
	player.next(); // z2
	player.setProgress(12.0, 100.0);

	std::vector<std::string> grown = folders.entry("Z");
	grown.push_back(folders.entry("X")[0]);
	PlaylistOutcome out = outcomeOf(loader, loader.requestPlaylist(grown, false, true, {}, false, true));
	EXPECT_TRUE(out.ok && out.keptPlaying);
	StateSnapshot s = player.snapshot();
	EXPECT_EQ(s.track.title, "z2");
	EXPECT_TRUE(s.playing);
	EXPECT_DOUBLE_EQ(s.position, 12.0);
	EXPECT_EQ(s.queueLength, 5);

	out = outcomeOf(loader, loader.requestPlaylist(folders.entry("X"), false, true, {}, false, true));
	EXPECT_TRUE(out.ok && !out.keptPlaying);
	s = player.snapshot();
	EXPECT_EQ(s.track.title, "x1");
	EXPECT_TRUE(s.stopped);

	player.play();
	Gate gate;
	loader.requestPlaylist(folders.entry("X"), false, true); // an update that stops, held at its scan
	ASSERT_TRUE(gate.waitStarted(1));
	const uint64_t keep = loader.requestPlaylist(folders.entry("X"), false, true, {}, false, true);
	gate.release();
	out = outcomeOf(loader, keep);
	EXPECT_TRUE(out.ok && !out.keptPlaying);
	EXPECT_TRUE(player.snapshot().stopped) << "the stop of the update it superseded";
}

TEST(Loader, LibraryLoadsWaitTheirTurnAndAreNeverDropped)
{
	Folders folders;
	Gate gate;
	MusicServer player;
	LibraryLoader &loader = player.loader();
	loader.requestPlaylist(folders.entry("X"), false, true);
	ASSERT_TRUE(gate.waitStarted(1));
	std::promise<std::string> loaded;
	loader.loadAsync(folders.entry("Z"), false, [&](LoadOutcome outcome) {
		loaded.set_value(outcome.ok ? std::string("ok") : outcome.message);
	});
	const uint64_t newest = loader.requestPlaylist(folders.entry("Y"), false, true); // after the load
	gate.release();
	EXPECT_EQ(loaded.get_future().get(), "ok");
	EXPECT_TRUE(outcomeOf(loader, newest).ok);
	EXPECT_EQ(gate.started, 3) << "X (cancelled), then the load, then Y";
	EXPECT_EQ(player.snapshot().track.title, "y1") << "installed in the order asked: the load, then Y";
}

TEST(Loader, ShutdownDuringAHeldScanReturnsAtOnceAndReleasesWaiters)
{
	Folders folders;
	Gate gate;
	auto player = std::make_unique<MusicServer>();
	player->loader().requestPlaylist(folders.entry("X"), false, true);
	ASSERT_TRUE(gate.waitStarted(1));
	auto load = std::async(std::launch::async, [&] {
		std::string message;
		player->loadRoot(fixtures::u8(folders.dir / "Z"), message);
		return message;
	});
	std::this_thread::sleep_for(20ms);
	const auto start = std::chrono::steady_clock::now();
	player->loader().shutdown();
	EXPECT_EQ(load.get(), "Scan cancelled");
	player.reset(); // joins the loader and stops the server
	EXPECT_LT(std::chrono::steady_clock::now() - start, fixtures::scaled(500ms));
	EXPECT_EQ(gate.started, 1);
}

TEST(Loader, FailuresAndEmptyPlaylistsAreOutcomesToo)
{
	Folders folders;
	MusicServer player;
	LibraryLoader &loader = player.loader();
	const struct
	{
		std::vector<std::string> entries;
		bool failed;
		std::string message;
	} cases[] = {
		{{}, false, "Playlist is empty"},
		{{fixtures::u8(folders.dir / "missing")}, false, "No audio found in playlist"},
		{{fixtures::u8(folders.dir / "loop.mp3")}, true, "loop.mp3"},
	};
	const bool links = fixtures::canMakeLinks(folders.dir.path());
	if (links)
		fs::create_symlink("loop.mp3", folders.dir / "loop.mp3");
	for (const auto &c : cases) {
		if (c.failed && !links)
			continue; // the error comes from a link to itself
		loadTracks(player, 3);
		const PlaylistOutcome out = outcomeOf(loader, loader.requestPlaylist(c.entries, true, true));
		EXPECT_FALSE(out.ok);
		EXPECT_FALSE(out.superseded);
		EXPECT_EQ(out.failed, c.failed);
		EXPECT_NE(out.message.find(c.message), std::string::npos) << out.message;
		EXPECT_EQ(player.snapshot().queueLength, 0);
	}
}

// Tags come from the cache while a file keeps its stamp; a file rewritten with its modification time put
// back has a new change time, and is read again.
TEST(Loader, TagCacheReadsOnlyChangedFiles)
{
	Folders folders;
	MusicServer player;
	LibraryLoader &loader = player.loader();
	const auto scan = [&] { return outcomeOf(loader, loader.requestPlaylist(folders.entry("Z"), false, true)); };

	PlaylistOutcome first = scan();
	EXPECT_EQ(first.report.tagsRead, 3u);
	EXPECT_EQ(first.report.tagsCached, 0u);
	PlaylistOutcome again = scan();
	EXPECT_EQ(again.report.tagsRead, 0u) << "an unchanged library opens no file";
	EXPECT_EQ(again.report.tagsCached, 3u);

	const fs::path retagged = folders.dir / "Z/z2.mp3";
	const ModificationTime before = modificationTime(retagged);
	std::this_thread::sleep_for(20ms); // a change time the old one cannot equal
	{
		TagLib::FileRef ref(retagged.c_str());
		ASSERT_FALSE(ref.isNull());
		ref.tag()->setArtist("Someone Else");
		ASSERT_TRUE(ref.save());
	}
	ASSERT_TRUE(putBack(retagged, before));
	ASSERT_TRUE(same(modificationTime(retagged), before));

	PlaylistOutcome changed = scan();
	EXPECT_EQ(changed.report.tagsRead, 1u);
	EXPECT_EQ(changed.report.tagsCached, 2u);
	player.setShuffle(false);
	player.next();
	EXPECT_EQ(player.snapshot().track.artist, "Someone Else");
}

#ifndef _WIN32
// A folder on a network drive that stopped answering: the scan is stuck in the system. Its player goes at
// once all the same; the scan finishes on its own later and installs nothing.
TEST(Loader, APlayerGoesAtOnceWhileItsScanIsStuckInTheSystem)
{
	TempDir dir;
	fixtures::HangFs drive(dir / "drive");
	if (!drive.ok())
		GTEST_SKIP() << drive.why();
	for (const char *stuck : {"Stuck", "Album"}) { // a listing that blocks, an open (for tags) that blocks
		SCOPED_TRACE(stuck);
		auto player = std::make_unique<MusicServer>();
		player->loader().requestPlaylist({fixtures::u8(drive / stuck)}, false, true);
		ASSERT_TRUE(fixtures::waitUntil([&] { return player->loader().progress().scanning; }));
		std::this_thread::sleep_for(100ms); // well inside the blocked call
		const auto start = std::chrono::steady_clock::now();
		player.reset();
		const auto took = std::chrono::steady_clock::now() - start;
		RecordProperty(std::string("destroy_ms_") + stuck,
			       std::to_string(std::chrono::duration<double, std::milli>(took).count()));
		EXPECT_LT(took, fixtures::scaled(250ms));
	}
	drive.stop(); // the stuck calls return now, into threads that own all they touch
	std::this_thread::sleep_for(200ms);
}
#endif
