#include "library/open_file.h"
#include "library/track_metadata.h"
#include "support/library_reads.h"
#include "support/fixtures.h"
#include "support/tracks.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <chrono>

using fixtures::TempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A special file where an audio file could stand: a FIFO on POSIX systems, a named pipe on Windows.
// A plain open of either would wait for the other end for ever.
struct SpecialFile
{
	std::string path;
#ifdef _WIN32
	HANDLE pipe = INVALID_HANDLE_VALUE;
	explicit SpecialFile(const TempDir &)
	{
		path = "\\\\.\\pipe\\vesper-test-" + std::to_string(GetCurrentProcessId());
		pipe = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
	}
	~SpecialFile()
	{
		CloseHandle(pipe);
	}
#else
	explicit SpecialFile(const TempDir &dir)
	{
		path = fixtures::u8(dir / "fifo.mp3");
		mkfifo(path.c_str(), 0644);
	}
#endif
};

} // namespace

// Only regular files open, and nothing waits.
TEST(OpenedFile, OpensRegularFilesOnlyAndNeverBlocks)
{
	TempDir dir;
	fixtures::writeText(dir / "song.mp3", "0123456789");
	fs::create_directories(dir / "folder.mp3");
	const SpecialFile special(dir);
#ifdef _WIN32
	const std::string device = "NUL";
#else
	const std::string device = "/dev/zero";
#endif
	const struct
	{
		std::string path;
		bool opens;
	} cases[] = {
		{fixtures::u8(dir / "song.mp3"), true},     {special.path, false},
		{fixtures::u8(dir / "folder.mp3"), false},  {device, false},
		{fixtures::u8(dir / "missing.mp3"), false}, {"", false},
	};
	for (const auto &c : cases) {
		const auto start = Clock::now();
		OpenedFile file;
		EXPECT_EQ(file.open(c.path), c.opens) << c.path;
		EXPECT_EQ(file.isOpen(), c.opens) << c.path;
		EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << c.path;
	}

	OpenedFile file;
	ASSERT_TRUE(file.open(fixtures::u8(dir / "song.mp3")));
	EXPECT_EQ(file.size(), 10u);
	char buffer[4];
	EXPECT_EQ(file.readAt(6, buffer, sizeof buffer), 4);
	EXPECT_EQ(std::string(buffer, 4), "6789");
	EXPECT_EQ(file.readAt(10, buffer, sizeof buffer), 0);
	EXPECT_TRUE(file.stamp().valid);
	EXPECT_EQ(readArtist(special.path), "");
}

#ifndef _WIN32
TEST(OpenedFile, FollowsLinks)
{
	TempDir dir;
	fixtures::writeText(dir / "song.mp3", "0123456789");
	fs::create_symlink(dir / "song.mp3", dir / "link.mp3");
	OpenedFile file;
	ASSERT_TRUE(file.open(fixtures::u8(dir / "link.mp3")));
	EXPECT_EQ(file.size(), 10u);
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
	ASSERT_TRUE(player.setPlaylist({fixtures::u8(dir / "Album"), fixtures::u8(dir / "Album/b.mp3")}, message));
	EXPECT_EQ(player.snapshot().queueLength, 1);
}
#endif
