#include "library/folder_watch.h"
#include "library/library_log.h"
#include "library/loader.h"
#include "support/fixtures.h"
#include "support/tracks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using fixtures::makeAudio;
using fixtures::scaled;
using fixtures::TempDir;
using fixtures::u8;
using fixtures::waitUntil;
using fixtures::writeText;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts what a watch says.
struct Counted
{
	std::atomic<int> changes{0};
	std::unique_ptr<FolderWatch> watch;
	std::atomic<int> periodic{0};
	Counted()
	    : watch(std::make_unique<FolderWatch>([this](bool fallback) {
		      changes++;
		      periodic += fallback;
	      }))
	{
	}
	// Waits for the count to reach n, then for the folders to stay quiet.
	int settle(int n)
	{
		waitUntil([&] { return changes >= n; }, scaled(5000ms));
		std::this_thread::sleep_for(FolderWatch::kQuiet * 2);
		return changes;
	}
};

std::atomic<int> warnings{0};
void countWarnings(LibraryLogLevel level, const char *)
{
	if (level == LibraryLogLevel::Warning)
		warnings++;
}

// The watch is put in place on its own thread: a change made before then is caught by nothing (the
// rescan that installed the library saw the folder as it was).
void armed(FolderWatch &watch)
{
	ASSERT_TRUE(waitUntil([&] { return watch.ready(); }, scaled(5000ms)));
}

} // namespace

TEST(FolderWatch, AChangeIsSaidOnceItSettles)
{
	TempDir dir;
	makeAudio(dir / "Music/Album/a.mp3");
	Counted c;
	c.watch->watch(WatchSet{{u8(dir / "Music")}, {}});
	armed(*c.watch);

	int expected = 0;
	if (!fixtures::underWine()) { // Wine follows only the folders of a tree made after its watch
		makeAudio(dir / "Music/Album/new.flac");
		EXPECT_EQ(c.settle(++expected), expected) << "an added file deep in the tree";
	}
	makeAudio(dir / "Music/new.flac");
	EXPECT_EQ(c.settle(++expected), expected) << "an added file";

	writeText(dir / "Music/notes.txt", "not music");
	writeText(dir / "Music/cover.jpg", "not music either");
	std::this_thread::sleep_for(FolderWatch::kQuiet * 2 + scaled(300ms));
	EXPECT_EQ(c.changes, expected) << "files that are neither audio nor playlists change nothing";

	fs::create_directories(dir / "Music/Later/Disc 1");
	EXPECT_EQ(c.settle(++expected), expected) << "a new folder";
	makeAudio(dir / "Music/Later/Disc 1/x.ogg");
	EXPECT_EQ(c.settle(++expected), expected) << "a file in a folder that came after the watch";

	fs::rename(dir / "Music/Album", dir / "Music/Renamed");
	EXPECT_EQ(c.settle(++expected), expected) << "a renamed folder";
	if (!fixtures::underWine()) {
		makeAudio(dir / "Music/Renamed/again.mp3");
		EXPECT_EQ(c.settle(++expected), expected) << "a file in the renamed folder";
	}
	fs::remove(dir / "Music/Later/Disc 1/x.ogg");
	EXPECT_EQ(c.settle(++expected), expected) << "a removed file";
	fs::rename(dir / "Music/Later", dir / "Outside");
	EXPECT_EQ(c.settle(++expected), expected) << "a folder moved out";
	if (!fixtures::underWine()) { // Wine's watch of a tree keeps following a folder moved out of it
		makeAudio(dir / "Outside/Disc 1/y.mp3");
		std::this_thread::sleep_for(FolderWatch::kQuiet * 2 + scaled(300ms));
		EXPECT_EQ(c.changes, expected) << "a folder moved out of the tree is no longer followed";
	}

	for (int i = 0; i < 500; i++)
		makeAudio(dir / ("Music/Copy/" + std::to_string(i) + ".mp3"));
	const int after = c.settle(expected + 1);
	EXPECT_GE(after, expected + 1);
	EXPECT_LE(after, expected + 2) << "a copy of 500 files is one change, or two";
}

TEST(FolderWatch, LoneFoldersAndAnEmptySet)
{
	TempDir dir;
	makeAudio(dir / "lists/a.mp3");
	fs::create_directories(dir / "lists/deeper");
	Counted c;
	c.watch->watch(WatchSet{{}, {u8(dir / "lists")}});
	armed(*c.watch);
	makeAudio(dir / "lists/deeper/x.mp3");
	writeText(dir / "lists/more.m3u8", "a.mp3\n");
	EXPECT_EQ(c.settle(1), 1) << "a playlist file beside the entry; the folder below is not followed";

	c.watch->watch(WatchSet{});
	armed(*c.watch);
	makeAudio(dir / "lists/b.mp3");
	std::this_thread::sleep_for(FolderWatch::kQuiet * 2 + scaled(300ms));
	EXPECT_EQ(c.changes, 1);
}

TEST(FolderWatch, EndsAtOnceWhileChangesPour)
{
	TempDir dir;
	fs::create_directories(dir / "Music");
	Counted c;
	c.watch->watch(WatchSet{{u8(dir / "Music")}, {}});
	armed(*c.watch);
	std::atomic<bool> stop{false};
	std::thread storm([&] {
		for (int i = 0; !stop; i++) {
			const fs::path file = dir / ("Music/f" + std::to_string(i % 50) + ".mp3");
			fixtures::writeText(file, "x");
			std::error_code ec;
			fs::remove(file, ec);
		}
	});
	std::this_thread::sleep_for(300ms);
	const auto start = std::chrono::steady_clock::now();
	c.watch.reset();
	const auto took = std::chrono::steady_clock::now() - start;
	stop = true;
	storm.join();
	EXPECT_LT(took, scaled(250ms));
}

TEST(FolderWatch, AtTheWatchLimitItWarnsOnceAndRescansPeriodically)
{
	TempDir dir;
	for (const char *folder : {"Music/A", "Music/B", "Music/C"})
		makeAudio(dir / folder / "a.mp3");
	warnings = 0;
	setLibraryLogHook(countWarnings);
	FolderWatch::setLimitsForTests(0, 300ms); // not one folder watched
	{
		Counted c;
		c.watch->watch(WatchSet{{u8(dir / "Music")}, {}});
		EXPECT_TRUE(waitUntil([&] { return c.periodic >= 3; }, scaled(5000ms))) << "a rescan every period";
		EXPECT_EQ(warnings, 1);
	}
	FolderWatch::setLimitsForTests(SIZE_MAX, 0ms);
	setLibraryLogHook(nullptr);
}

// Through the loader: a library whose folders change is rescanned and swapped in without a stop.
TEST(LoaderFollow, AChangedFolderIsRescannedAndThePlayerGoesOn)
{
	TempDir dir;
	for (const char *file : {"Music/A/1.mp3", "Music/A/2.mp3", "Music/B/3.mp3"})
		makeAudio(dir / file);
	MusicServer player;
	PlaylistOutcome outcome;
	const uint64_t ticket = player.loader().requestPlaylist({u8(dir / "Music")}, false, true, {}, true);
	ASSERT_TRUE(player.loader().playlistOutcome(ticket, outcome, scaled(10000ms)));
	ASSERT_TRUE(outcome.ok);
	ASSERT_TRUE(waitUntil([&] { return player.loader().progress().watching; }, scaled(5000ms)));
	player.play();
	player.next();
	player.setProgress(30.0, 100.0);
	const StateSnapshot before = player.snapshot();
	ASSERT_EQ(fs::u8path(before.track.path).filename(), "2.mp3");

	// (The new folder is the change Wine sees too: it follows only folders made after its watch.)
	makeAudio(dir / "Music/A/1b.mp3");
	fs::remove(dir / "Music/B/3.mp3");
	makeAudio(dir / "Music/C/4.mp3");
	ASSERT_TRUE(waitUntil([&] { return player.loader().progress().followScans >= 1; }, scaled(5000ms)));
	std::this_thread::sleep_for(FolderWatch::kQuiet * 2); // should the changes have come in two
	const StateSnapshot after = player.snapshot();
	EXPECT_EQ(after.track.path, before.track.path);
	EXPECT_EQ(after.generation, before.generation);
	EXPECT_TRUE(after.playing);
	EXPECT_DOUBLE_EQ(after.position, 30.0);
	EXPECT_EQ(after.queueLength, 4);
	EXPECT_EQ(after.index, 2) << "1.mp3, 1b.mp3, 2.mp3, 4.mp3";

	// A settings update that turns following off: changes are left alone.
	const uint64_t off = player.loader().requestPlaylist({u8(dir / "Music")}, false, true, {}, false);
	ASSERT_TRUE(player.loader().playlistOutcome(off, outcome, scaled(10000ms)));
	const uint64_t scans = player.loader().progress().followScans;
	makeAudio(dir / "Music/A/5.mp3");
	std::this_thread::sleep_for(FolderWatch::kQuiet * 2 + scaled(500ms));
	EXPECT_EQ(player.loader().progress().followScans, scans);
	EXPECT_EQ(player.snapshot().queueLength, 4);
}
