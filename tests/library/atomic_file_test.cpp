#include "library/atomic_file.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

namespace fs = std::filesystem;

#ifndef _WIN32
namespace {

// (The tests that read files back are of links, which the Windows build does not make.)
std::string slurp(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace
#endif

// Replacing a file that a reader polls: the reader sees one whole version or another, never an empty or
// cut file, and no replacement fails while it reads (on Windows a reader's open file holds up a rename,
// and a reader may find the name busy for a moment while it is replaced: that open fails, and reads no
// part of anything).
TEST(AtomicFile, AReaderSeesWholeVersionsOnly)
{
	fixtures::TempDir dir;
	const fs::path file = dir.path() / fs::u8path("n\xC3\xB6w.txt");
	const std::string path = fixtures::u8(file);
	const std::string versions[] = {"first version\n", std::string(5000, 'x') + "\n", "third\n"};
	std::string error;
	ASSERT_TRUE(replaceFileAtomically(path, versions[0], error)) << error;

	std::atomic<bool> writing{true};
	std::atomic<int> reads{0}, bad{0}, busy{0};
	std::thread reader([&] {
		const std::set<std::string> whole(std::begin(versions), std::end(versions));
		while (writing) {
			std::ifstream in(file, std::ios::binary);
			if (!in) {
				busy++;
				continue;
			}
			const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
			bad += whole.count(text) ? 0 : 1;
			reads++;
		}
	});
	int failures = 0;
	for (int i = 0; i < 300; i++) {
		if (!replaceFileAtomically(path, versions[i % 3], error))
			failures++;
	}
	writing = false;
	reader.join();
	EXPECT_EQ(failures, 0) << error;
	EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
	EXPECT_GT(reads.load(), 0);
#ifndef _WIN32
	EXPECT_EQ(busy.load(), 0) << "the name always holds a file";
#endif
	RecordProperty("busy_opens", busy.load());
	int files = 0;
	for (const auto &entry : fs::directory_iterator(dir.path()))
		files += entry.is_regular_file() ? 1 : 0;
	EXPECT_EQ(files, 1) << "no temporary file left";
}

TEST(AtomicFile, AFolderThatIsAFileFailsWithAReason)
{
	fixtures::TempDir dir;
	fixtures::writeText(dir.path() / "plain", "x");
	std::string error;
	EXPECT_FALSE(replaceFileAtomically(fixtures::u8(dir.path() / "plain" / "now.txt"), "y", error));
	EXPECT_FALSE(error.empty());
}

#ifndef _WIN32
#include "support/another_user.h"

#include <sys/stat.h>
#include <unistd.h>

// Another local user plants links in a folder both may write to (a shared now-playing folder): under the
// file's name, and under every name a temporary file of a fixed pattern could have. What they point at
// stays as it was; the file is written as a file of its own.
TEST(AtomicFile, PlantedLinksAreNeverWrittenThrough)
{
	fixtures::TempDir dir, home;
	const fs::path shared = dir.path() / "shared";
	fs::create_directories(shared);
	fs::permissions(shared, fs::perms::all); // world-writable, not sticky
	const fs::path victim = home.path() / "bashrc";
	fixtures::writeText(victim, "keep me\n");
	for (const char *name : {"now-playing.txt", ".now-playing.txt.writing", ".now-playing.txt.tmp"})
		fs::create_symlink(victim, shared / name);
	fs::create_symlink(victim, shared / "cover.jpg");

	std::string error;
	ASSERT_TRUE(replaceFileAtomically(fixtures::u8(shared / "now-playing.txt"), "Artist - Title\n", error))
		<< error;
	EXPECT_EQ(slurp(victim), "keep me\n");
	EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shared / "now-playing.txt")));
	EXPECT_EQ(slurp(shared / "now-playing.txt"), "Artist - Title\n");

	// A cover that is not our own regular file is never removed (nor what it points at).
	EXPECT_FALSE(removeOwnFile(fixtures::u8(shared / "cover.jpg")));
	EXPECT_TRUE(fs::is_symlink(fs::symlink_status(shared / "cover.jpg")));
	EXPECT_TRUE(fs::exists(victim));
	fixtures::writeText(shared / "cover.png", "ours");
	EXPECT_TRUE(removeOwnFile(fixtures::u8(shared / "cover.png")));
	EXPECT_FALSE(fs::exists(shared / "cover.png"));

	// A folder under the file's name is not replaced.
	fs::create_directories(shared / "history.txt");
	EXPECT_FALSE(replaceFileAtomically(fixtures::u8(shared / "history.txt"), "x", error));
	EXPECT_TRUE(fs::is_directory(shared / "history.txt"));
}

// The chosen folder itself swapped for a link by another user: nothing is written where it points.
TEST(AtomicFile, AFolderLinkOfAnotherUserIsNotFollowed)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to act as another user";
	fixtures::TempDir dir, home;
	fs::permissions(dir.path(), fs::perms::all);
	const fs::path link = dir.path() / "now playing";
	const std::string made = fixtures::asAnotherUser([&] {
		std::error_code ec;
		fs::create_symlink(home.path(), link, ec);
		return ec ? ec.message() : std::string("ok");
	});
	ASSERT_EQ(made, "ok");
	std::string error;
	EXPECT_FALSE(replaceFileAtomically(fixtures::u8(link / "now-playing.txt"), "x", error));
	EXPECT_FALSE(error.empty());
	EXPECT_TRUE(fs::is_empty(home.path()));

	// Our own link is the user's choice, and followed.
	const fs::path own = dir.path() / "own";
	fs::create_symlink(home.path(), own);
	EXPECT_TRUE(replaceFileAtomically(fixtures::u8(own / "now-playing.txt"), "x", error)) << error;
	EXPECT_EQ(slurp(home.path() / "now-playing.txt"), "x");
}
#endif

// Content comes in blocks and is never held whole; a failing reader leaves no file and no temporary.
TEST(AtomicFile, StreamedContent)
{
	fixtures::TempDir dir;
	const std::string path = fixtures::u8(dir.path() / "cover.jpg");
	size_t calls = 0, sent = 0;
	std::string error;
	ASSERT_TRUE(replaceFileAtomically(
		path,
		[&](char *buffer, size_t capacity) -> int64_t {
			calls++;
			const size_t n = std::min<size_t>(capacity, 300000 - sent);
			std::fill(buffer, buffer + n, 'c');
			sent += n;
			return static_cast<int64_t>(n);
		},
		error))
		<< error;
	EXPECT_EQ(fs::file_size(dir.path() / "cover.jpg"), 300000u);
	EXPECT_GT(calls, 2u);

	EXPECT_FALSE(replaceFileAtomically(
		fixtures::u8(dir.path() / "other.jpg"), [](char *, size_t) -> int64_t { return -1; }, error));
	size_t files = 0;
	for (const auto &entry : fs::directory_iterator(dir.path()))
		files += entry.path().filename() == "cover.jpg" ? 0 : 1;
	EXPECT_EQ(files, 0u);
}
