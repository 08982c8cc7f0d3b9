#include "support/tracks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// What plays next and what played before, as the queue and history routes and files show them.

namespace {

std::vector<std::string> ids(const std::vector<Track> &tracks)
{
	std::vector<std::string> out;
	for (const Track &t : tracks)
		out.push_back(t.id);
	return out;
}

} // namespace

TEST(UpNext, InOrderFromTheCurrentTrackAcrossAWrapWhenLooping)
{
	using V = std::vector<std::string>;
	const struct
	{
		bool loop;
		size_t limit;
		V expected;
	} cases[] = {
		{true, 11, {"t2", "t3", "t4", "t0", "t1", "t2", "t3", "t4", "t0", "t1", "t2"}}, // round after round
		{true, 4, {"t2", "t3", "t4", "t0"}},
		{false, 10, {"t2", "t3", "t4"}}, // no loop: the list ends with the playlist
		{false, 2, {"t2", "t3"}},
		{true, 0, {}},
	};
	for (const auto &c : cases) {
		MusicServer player;
		startAt(player, 5, 1, false, c.loop);
		EXPECT_EQ(ids(player.upNext(c.limit)), c.expected) << "loop " << c.loop << " limit " << c.limit;
	}
}

// Shuffled, the list is what next then plays, the wrap into the next shuffled order included; the round
// after that one is not drawn yet, so the list ends with it.
TEST(UpNext, ShuffledItIsWhatNextPlaysAcrossTheWrap)
{
	for (int round = 0; round < 10; round++) {
		MusicServer player;
		startAt(player, 6, 3, true, true);
		const std::vector<std::string> predicted = ids(player.upNext(8));
		ASSERT_EQ(predicted.size(), 8u);
		std::vector<std::string> played;
		for (int i = 0; i < 8; i++) {
			player.next();
			played.push_back(player.snapshot().track.id);
		}
		EXPECT_EQ(played, predicted) << "round " << round;
	}
	MusicServer player;
	startAt(player, 6, 3, true, true);
	EXPECT_EQ(player.upNext(100).size(), 2u + 6u);
}

TEST(UpNext, AfterTheCurrentFileLeftTheLibraryItsFollowerComesFirst)
{
	MusicServer player;
	startAt(player, 4, 1, false, true);
	std::vector<Track> kept = makeTracks(4);
	kept.erase(kept.begin() + 1); // t1, which plays, is gone
	TrackList::Builder builder;
	for (const Track &t : kept)
		builder.add(t);
	player.librarySink().followTrackList(builder.finish());
	EXPECT_EQ(player.snapshot().track.id, "t1"); // plays on to its end
	EXPECT_EQ(ids(player.upNext(3)), (std::vector<std::string>{"t2", "t3", "t0"}));
}

TEST(History, PlayedTracksNewestFirst)
{
	MusicServer player;
	EXPECT_TRUE(player.history(5).empty());
	startAt(player, 6, 3, false, true); // t0, t1, t2 played, t3 plays
	EXPECT_EQ(ids(player.history(5)), (std::vector<std::string>{"t2", "t1", "t0"}));
	EXPECT_EQ(ids(player.history(2)), (std::vector<std::string>{"t2", "t1"}));

	player.restart(); // the same track again adds nothing
	EXPECT_EQ(ids(player.history(5)), (std::vector<std::string>{"t2", "t1", "t0"}));
	player.previous(); // back to t2: t3 was played
	EXPECT_EQ(ids(player.history(5)), (std::vector<std::string>{"t3", "t2", "t1", "t0"}));
	player.reportProgress(200.0, 200.0, true); // t2 ends, t3 plays
	EXPECT_EQ(ids(player.history(1)), (std::vector<std::string>{"t2"}));
}

TEST(History, ATrackThatNeverPlayedIsNotInIt)
{
	MusicServer player;
	player.setShuffle(false);
	loadTracks(player, 4);
	// Paused at a position, then moved on from without playing: not played.
	player.seek(30.0);
	player.next();
	player.next();
	EXPECT_EQ(ids(player.history(5)), (std::vector<std::string>{"t1"}));
}

TEST(History, KeepsTheNewestHundred)
{
	MusicServer player;
	startAt(player, 7, 0, false, true);
	for (int i = 0; i < 130; i++)
		player.next();
	const std::vector<Track> all = player.history(1000);
	ASSERT_EQ(all.size(), 100u);
	// 130 tracks played before the current one (t4 = track 130 of a loop of 7): the newest is t3.
	EXPECT_EQ(player.snapshot().track.id, "t4");
	EXPECT_EQ(all.front().id, "t3");
	EXPECT_EQ(all.back().id, "t" + std::to_string((130 - 100) % 7));
}
