#include "player/shuffle.h"
#include "support/tracks.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The play order, read by walking the queue from the first track.
std::string orderOf(MusicServer &player, int n)
{
	std::string order;
	for (int i = 0; i < n; i++) {
		order += player.snapshot().track.id;
		if (i + 1 < n)
			player.next();
	}
	return order;
}

} // namespace

TEST(Shuffle, EveryOrderOfThreeTracksIsEquallyLikely)
{
	const int rounds = 6000;
	std::map<std::string, int> counts;
	MusicServer player;
	player.setLoop(false);
	for (int r = 0; r < rounds; r++) {
		loadTracks(player, 3); // every load draws a fresh order
		counts[orderOf(player, 3)]++;
	}
	ASSERT_EQ(counts.size(), 6u);
	// Expected 1000 each, standard deviation about 29: 150 off is more than five of them.
	for (const auto &entry : counts) {
		EXPECT_GT(entry.second, 850) << entry.first;
		EXPECT_LT(entry.second, 1150) << entry.first;
	}
}

TEST(Shuffle, DrawsAreUnbiasedForEveryBound)
{
	std::mt19937 gen(12345);
	for (uint32_t maxValue : {1u, 2u, 4u, 6u}) {
		std::vector<int> hits(maxValue + 1);
		const int draws = 20000 * static_cast<int>(maxValue + 1);
		for (int i = 0; i < draws; i++) {
			const uint32_t v = uniformUpTo(gen, maxValue);
			ASSERT_LE(v, maxValue);
			hits[v]++;
		}
		for (int h : hits) {
			EXPECT_GT(h, 20000 - 1000);
			EXPECT_LT(h, 20000 + 1000);
		}
	}
}

TEST(Shuffle, AWrapWithLoopOnDrawsANewOrder)
{
	const int n = 5;
	MusicServer player;
	player.setLoop(true);
	loadTracks(player, n);
	player.play();
	std::string previous = orderOf(player, n);
	int changed = 0;
	for (int wrap = 0; wrap < 20; wrap++) {
		const uint64_t gen = player.trackGeneration();
		player.next(); // from the last track: wraps
		const StateSnapshot s = player.snapshot();
		ASSERT_EQ(s.index, 0);
		ASSERT_TRUE(s.playing);
		ASSERT_EQ(s.position, 0);
		ASSERT_EQ(s.duration, 0);
		ASSERT_GT(player.trackGeneration(), gen);
		const std::string order = orderOf(player, n);
		changed += order != previous;
		previous = order;
	}
	// Each wrap keeps the old order with probability 1/120.
	EXPECT_GE(changed, 15);
}

TEST(Shuffle, WrapWithShuffleOffRestartsInLibraryOrder)
{
	MusicServer player;
	player.setShuffle(false);
	loadTracks(player, 4);
	player.play();
	EXPECT_EQ(orderOf(player, 4), "t0t1t2t3");
	player.next();
	EXPECT_EQ(orderOf(player, 4), "t0t1t2t3");
}

// A shuffled loop never plays one file twice in a row where one round ends and the next begins, and the
// list of what comes next says so before the wrap. With two tracks every round alternates; a file named
// twice counts once; a library of one file (named twice) has nothing else to play and still wraps.
TEST(Shuffle, ARoundNeverBeginsWithTheTrackThatEndedTheLastOne)
{
	const struct
	{
		const char *name;
		std::vector<int> files; // the library: file numbers, repeated where named twice
		bool reshuffleMidRound;
	} cases[] = {
		{"two tracks", {0, 1}, false},
		{"three tracks", {0, 1, 2}, false},
		{"shuffled again mid-round", {0, 1, 2, 3}, true},
		{"a file named twice", {0, 0, 1}, false},
		{"one file named twice", {0, 0}, false},
	};
	for (const auto &c : cases) {
		std::vector<Track> tracks;
		for (int f : c.files) {
			Track t;
			t.id = "t" + std::to_string(f);
			t.path = "/music/" + t.id + ".mp3";
			tracks.push_back(t);
		}
		MusicServer player;
		player.setLoop(true);
		std::string message;
		ASSERT_TRUE(installLibrary(player, tracks, message)) << c.name;
		player.play();
		const int n = static_cast<int>(tracks.size());
		const bool onlyOne = c.files.size() == 2 && c.files[0] == c.files[1];
		for (int round = 0; round < 200; round++) {
			if (c.reshuffleMidRound) {
				player.next();
				player.setShuffle(true); // a new order for this round; the next one was drawn before
			}
			while (player.snapshot().index + 1 < n)
				player.next();
			const std::string last = player.snapshot().track.id;
			const std::vector<Track> upNext = player.upNext(1);
			ASSERT_EQ(upNext.size(), 1u);
			player.next(); // the wrap
			const std::string first = player.snapshot().track.id;
			ASSERT_EQ(player.snapshot().index, 0) << c.name << ", round " << round;
			if (!c.reshuffleMidRound) {
				EXPECT_EQ(upNext[0].id, first) << c.name << ", round " << round;
			}
			if (onlyOne) {
				EXPECT_EQ(first, last) << c.name;
			} else {
				ASSERT_NE(first, last) << c.name << ", round " << round;
			}
		}
	}
}
