#include "library/open_file.h"
#include "library/track_metadata.h"
#include "support/fixtures.h"
#include "support/tracks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

using fixtures::TempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Only regular files open, and nothing waits: a FIFO under an audio name would block a plain open for
// ever (until some process opened it for writing).
TEST(OpenedFile, OpensRegularFilesOnlyAndNeverBlocks)
{
	TempDir dir;
	fixtures::writeText(dir / "song.mp3", "0123456789");
	ASSERT_EQ(mkfifo((dir / "fifo.mp3").c_str(), 0644), 0);
	fs::create_directories(dir / "folder.mp3");
	fs::create_symlink(dir / "song.mp3", dir / "link.mp3");
	const struct
	{
		std::string path;
		bool opens;
	} cases[] = {
		{(dir / "song.mp3").string(), true},
		{(dir / "link.mp3").string(), true},
		{(dir / "fifo.mp3").string(), false},
		{(dir / "folder.mp3").string(), false},
		{"/dev/zero", false},
		{(dir / "missing.mp3").string(), false},
		{"", false},
	};
	for (const auto &c : cases) {
		const auto start = Clock::now();
		OpenedFile file;
		EXPECT_EQ(file.open(c.path), c.opens) << c.path;
		EXPECT_EQ(file.isOpen(), c.opens) << c.path;
		EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << c.path;
	}

	OpenedFile file;
	ASSERT_TRUE(file.open((dir / "link.mp3").string()));
	EXPECT_EQ(file.size(), 10u);
	char buffer[4];
	EXPECT_EQ(file.readAt(6, buffer, sizeof buffer), 4);
	EXPECT_EQ(std::string(buffer, 4), "6789");
	EXPECT_EQ(file.readAt(10, buffer, sizeof buffer), 0);
	EXPECT_TRUE(file.stamp().valid);
	EXPECT_EQ(readArtist((dir / "fifo.mp3").string()), "");
}

// A file listed as audio and swapped for a FIFO before its tags are read adds a track without an artist;
// the scan goes on.
TEST(OpenedFile, AScanPassesOverFifos)
{
	TempDir dir;
	fixtures::makeAudio(dir / "Album/a.mp3");
	ASSERT_EQ(mkfifo((dir / "Album/b.mp3").c_str(), 0644), 0);
	MusicServer player;
	std::string message;
	ASSERT_TRUE(player.setPlaylist({(dir / "Album").string(), (dir / "Album/b.mp3").string()}, message));
	EXPECT_EQ(player.snapshot().queueLength, 1);
}
