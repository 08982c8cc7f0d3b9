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
