/*
 * Swaps a changed track list into a player that already holds one, through followTrackList, and
 * compares the player's state before and after. Playing brings a player to a known track and
 * position, and follow turns track numbers into a list by way of tracksNumbered and listOf.
 * Snapshots then show the current track, its clock and its generation, which stays equal while the
 * same file plays on and grows once another track is loaded. Walking the order moves the player,
 * so checks on the current track come before any walk.
 */
#include "support/tracks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

// A library that changed in its folders, swapped in without a stop.

namespace {

std::shared_ptr<const TrackList> listOf(const std::vector<Track> &tracks)
{
	TrackList::Builder builder;
	for (const Track &track : tracks)
		builder.add(track);
	return builder.finish();
}

// The tracks t(i) for each i, ids as makeTracks gives them.
std::vector<Track> tracksNumbered(const std::vector<int> &numbers)
{
	// Builds tracks up to the highest number so that each number can serve as an index: {0, 1, 3,
	// 4} makes t0 to t4 and leaves out t2. The numbers must not be empty, as there would be no
	// maximum to dereference.
	std::vector<Track> all = makeTracks(*std::max_element(numbers.begin(), numbers.end()) + 1);
	std::vector<Track> out;
	for (int n : numbers)
		out.push_back(all[n]);
	return out;
}

// The ids of the play order from the current track on (the player walks it with next and comes back
// nowhere: the walk ends before the wrap).
std::vector<std::string> walkFromCurrent(MusicServer &player)
{
	std::vector<std::string> ids;
	StateSnapshot snap = player.snapshot();
	ids.push_back(snap.track.id);
	// Starting at index 1 of 6 this makes four next calls and returns five ids, leaving the player
	// on the last track.
	for (int i = snap.index + 1; i < snap.queueLength; i++) {
		player.next();
		ids.push_back(player.snapshot().track.id);
	}
	return ids;
}

struct Playing
{
	MusicServer player;
	// With shuffle on, `at` counts steps along the play order, so it is not the number of the
	// track reached.
	explicit Playing(int tracks, int at, bool shuffle = false)
	{
		player.setShuffle(shuffle);
		player.setLoop(true);
		loadTracks(player, tracks);
		player.play();
		for (int i = 0; i < at; i++)
			player.next();
		// Set after the next calls, since a track change starts a fresh clock and would discard
		// these values.
		player.setProgress(42.5, 180.0);
	}
	void follow(const std::vector<int> &numbers)
	{
		player.librarySink().followTrackList(listOf(tracksNumbered(numbers)));
	}
};

} // namespace

TEST(Follow, TheCurrentTrackPlaysOnAtItsPositionAndNewTracksJoin)
{
	Playing p(4, 1);
	const StateSnapshot before = p.player.snapshot();
	p.follow({0, 1, 2, 3, 4, 5});
	const StateSnapshot after = p.player.snapshot();
	EXPECT_EQ(after.track.id, "t1");
	EXPECT_EQ(after.index, 1);
	EXPECT_EQ(after.generation, before.generation) << "the media child keeps its file";
	EXPECT_TRUE(after.playing);
	EXPECT_FALSE(after.stopped);
	EXPECT_DOUBLE_EQ(after.position, 42.5);
	EXPECT_DOUBLE_EQ(after.duration, 180.0);
	EXPECT_EQ(after.queueLength, 6);
	EXPECT_EQ(walkFromCurrent(p.player), (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5"}));
}

TEST(Follow, ARemovedCurrentTrackPlaysToItsEndThenItsFollowerComes)
{
	const struct
	{
		const char *name;
		std::function<void(MusicServer &)> move; // how the player leaves the removed track
		const char *then;                        // the track it lands on
	} cases[] = {
		{"end", [](MusicServer &m) { m.reportProgress(-1, -1, true); }, "t3"},
		{"next", [](MusicServer &m) { m.next(); }, "t3"},
		{"previous",
		 [](MusicServer &m) {
			 // Near the start of the track, previous steps back to t1 instead of seeking to the
			 // start of t2.
			 m.setProgress(1.0, -1);
			 m.previous();
		 },
		 "t1"},
	};
	for (const auto &c : cases) {
		Playing p(5, 2);
		const uint64_t generation = p.player.snapshot().generation;
		p.follow({0, 1, 3, 4});
		StateSnapshot snap = p.player.snapshot();
		EXPECT_EQ(snap.track.id, "t2") << c.name << ": the removed file is still the one playing";
		EXPECT_EQ(snap.generation, generation) << c.name;
		EXPECT_TRUE(snap.playing) << c.name;
		EXPECT_DOUBLE_EQ(snap.position, 42.5) << c.name;
		c.move(p.player);
		snap = p.player.snapshot();
		EXPECT_EQ(snap.track.id, c.then) << c.name;
		EXPECT_GT(snap.generation, generation) << c.name;
		EXPECT_TRUE(snap.playing) << c.name;
	}
}

TEST(Follow, ARemovedTrackThatHadNotStartedGivesWayAtOnce)
{
	MusicServer player;
	player.setShuffle(false);
	loadTracks(player, 3);
	player.next();
	// The track is stopped with nothing of it heard, so there is no playback to preserve and its
	// follower t2 takes its place.
	player.stop(); // at the start of t1
	const uint64_t generation = player.snapshot().generation;
	player.librarySink().followTrackList(listOf(tracksNumbered({0, 2})));
	const StateSnapshot snap = player.snapshot();
	EXPECT_EQ(snap.track.id, "t2");
	EXPECT_TRUE(snap.stopped);
	EXPECT_GT(snap.generation, generation) << "the child loads the new current track";
}

TEST(Follow, TheLastTrackRemovedWhilePlayingEndsAsTheOrderDoes)
{
	for (const bool loop : {true, false}) {
		Playing p(3, 2);
		p.player.setLoop(loop);
		p.follow({0, 1});
		EXPECT_EQ(p.player.snapshot().track.id, "t2");
		// Nothing follows t2 in the new list, so its end counts as the end of the order: loop
		// wraps to t0, no loop stops on t1.
		p.player.reportProgress(-1, -1, true);
		const StateSnapshot snap = p.player.snapshot();
		if (loop) {
			EXPECT_EQ(snap.track.id, "t0");
			EXPECT_TRUE(snap.playing);
		} else {
			EXPECT_EQ(snap.track.id, "t1") << "stopped at the track now last";
			EXPECT_TRUE(snap.stopped);
		}
	}
}

TEST(Follow, EveryFileGoneAndBackAgain)
{
	Playing p(2, 0);
	p.player.librarySink().followTrackList(TrackList::emptyList());
	StateSnapshot snap = p.player.snapshot();
	EXPECT_EQ(snap.track.id, "t0") << "plays on until its end";
	// The queue is already empty while a track still plays, so hasTrack and queueLength can
	// disagree until that track ends.
	EXPECT_EQ(snap.queueLength, 0);
	p.player.reportProgress(-1, -1, true);
	snap = p.player.snapshot();
	EXPECT_FALSE(snap.hasTrack);
	EXPECT_TRUE(snap.stopped);

	const uint64_t generation = snap.generation;
	p.follow({5, 6});
	snap = p.player.snapshot();
	EXPECT_EQ(snap.track.id, "t5");
	EXPECT_TRUE(snap.stopped);
	EXPECT_GT(snap.generation, generation);
}

TEST(Follow, AShuffledOrderKeepsItsPlayedPartAndTakesNewTracksIntoTheRest)
{
	const auto back = [](MusicServer &m) {
		m.setProgress(0, -1); // a step back, not a seek to the start
		m.previous();
	};
	// Each round draws another random order, so the checks are made relative to the recorded ids.
	for (int round = 0; round < 20; round++) {
		Playing p(8, 0, true);
		MusicServer &m = p.player;
		std::vector<std::string> played, order;
		for (int i = 0; i < 3; i++) {
			played.push_back(m.snapshot().track.id);
			m.next();
		}
		for (int i = 0; i < 5; i++) {
			order.push_back(m.snapshot().track.id); // the current track, then the four to come
			// No next after the eighth track: with loop on it would wrap and draw a new order,
			// making the recorded one useless.
			if (i < 4)
				m.next();
		}
		// Four steps back lead from index 7 to index 3, where order[0] is current again.
		for (int i = 0; i < 4; i++)
			back(m);
		ASSERT_EQ(m.snapshot().index, 3);
		m.setProgress(12.0, 100.0);

		// One track to come leaves, one already played leaves, t8 and t9 arrive.
		const std::string removed = order[2], removedPlayed = played[1];
		// The new tracks stand first in the list, so finding them after the current track shows
		// that list order did not decide their place.
		std::vector<int> numbers{8, 9};
		for (int i = 0; i < 8; i++) {
			const std::string id = "t" + std::to_string(i);
			if (id != removed && id != removedPlayed)
				numbers.push_back(i);
		}
		p.follow(numbers);

		StateSnapshot snap = m.snapshot();
		// The track removed at index 1 shifts the current one from 3 to 2; the length stays 8, as
		// two leave and two arrive.
		EXPECT_EQ(snap.index, 2) << "the played part keeps its order, less the track that left";
		EXPECT_EQ(snap.track.id, order[0]);
		EXPECT_DOUBLE_EQ(snap.position, 12.0);
		EXPECT_TRUE(snap.playing);
		EXPECT_EQ(snap.queueLength, 8);
		back(m);
		EXPECT_EQ(m.snapshot().track.id, played[2]);
		back(m);
		EXPECT_EQ(m.snapshot().track.id, played[0]);
		// Two steps forward undo the two steps back, so the walk starts at the current track
		// again.
		m.next();
		m.next();

		const std::vector<std::string> rest = walkFromCurrent(m);
		std::vector<std::string> oldInRest, expectedOld;
		std::set<std::string> newInRest;
		for (size_t i = 1; i < order.size(); i++)
			if (order[i] != removed)
				expectedOld.push_back(order[i]);
		// Old and new tracks are compared apart: the old ones must come as order[1], order[3],
		// order[4], while the new ones may stand anywhere among them.
		for (size_t i = 1; i < rest.size(); i++) {
			if (rest[i] == "t8" || rest[i] == "t9")
				newInRest.insert(rest[i]);
			else
				oldInRest.push_back(rest[i]);
		}
		EXPECT_EQ(oldInRest, expectedOld) << "the unplayed part keeps its order";
		EXPECT_EQ(newInRest, (std::set<std::string>{"t8", "t9"})) << "new tracks come after the current one";
	}
}
