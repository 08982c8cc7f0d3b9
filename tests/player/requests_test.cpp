#include "support/tracks.h"

#include "player/track_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The request queue: what a viewer asks for plays before the play order goes on, and the rules that
// refuse a request.

namespace {

std::string currentId(MusicServer &player)
{
	const StateSnapshot s = player.snapshot();
	return s.hasTrack ? s.track.id : "";
}

// Plays through the next `count` tracks (each ends), and says which ones.
std::vector<std::string> playOn(MusicServer &player, int count)
{
	std::vector<std::string> out;
	for (int i = 0; i < count; i++) {
		player.reportProgress(10.0, 10.0, true);
		out.push_back(currentId(player));
	}
	return out;
}

} // namespace

TEST(Requests, ARequestedTrackPlaysNextAndTheOrderGoesOnWhereItWas)
{
	using V = std::vector<std::string>;
	const struct
	{
		int at;
		bool loop;
		V requested;
		V expected; // what plays as each track ends
	} cases[] = {
		{1, true, {"t4"}, {"t4", "t2", "t3", "t4", "t0"}},
		{1, true, {"t4", "t0"}, {"t4", "t0", "t2", "t3"}},
		{4, true, {"t1"}, {"t1", "t0", "t1"}},  // after the last track: the wrap comes after the request
		{4, false, {"t1"}, {"t1", "t4", "t4"}}, // no loop: stopped at the last track once it is played
		{0, true, {"t0"}, {"t0", "t1"}},        // no window: the track playing now may come again
	};
	for (const auto &c : cases) {
		MusicServer player;
		startAt(player, 5, c.at, false, c.loop);
		player.player().setRequestRules(RequestRules{true, 0, 50, 0});
		for (const std::string &id : c.requested)
			player.player().requestTrack(id, "viewer");
		const V played = playOn(player, static_cast<int>(c.expected.size()));
		EXPECT_EQ(played, c.expected) << "at " << c.at << " loop " << c.loop;
	}
	{
		// Stopped at the end of a list without loop, the request's track is not left playing.
		MusicServer player;
		startAt(player, 3, 2, false, false);
		player.player().requestTrack("t0", "viewer");
		playOn(player, 2);
		EXPECT_TRUE(player.snapshot().stopped);
		EXPECT_EQ(currentId(player), "t2");
	}
}

TEST(Requests, TheRequestPlayingIsNamedAndStopRestartAndPreviousKeepTheirMeaning)
{
	MusicServer player;
	startAt(player, 5, 1, false, true);
	ASSERT_EQ(player.player().requestTrack("t4", "  Ann\x1b[31m\n").status, RequestOutcome::Queued);
	EXPECT_EQ(player.snapshot().requester, "");
	player.next();
	StateSnapshot s = player.snapshot();
	EXPECT_EQ(s.track.id, "t4");
	EXPECT_EQ(s.requester, "Ann[31m");
	std::optional<RequestEntry> current;
	EXPECT_TRUE(player.player().requestList(&current).empty());
	ASSERT_TRUE(current);
	EXPECT_EQ(current->track.id, "t4");

	player.stop(); // stopped at the start of the requested track, not at its follower
	EXPECT_EQ(currentId(player), "t4");
	player.restart();
	EXPECT_EQ(currentId(player), "t4");
	EXPECT_EQ(player.snapshot().requester, "Ann[31m");
	player.previous(); // the track played before the request
	EXPECT_EQ(currentId(player), "t1");
	EXPECT_EQ(player.snapshot().requester, "");
}

TEST(Requests, UpNextListsTheRequestsFirstAndTheyMoveAndGo)
{
	MusicServer player;
	startAt(player, 5, 0, false, true);
	Player &p = player.player();
	p.setRequestRules(RequestRules{true, 0, 50, 0});
	for (const char *id : {"t3", "t4", "t2"})
		p.requestTrack(id, "x");
	const auto ids = [&](size_t limit) {
		std::vector<std::string> out;
		for (const Track &t : player.upNext(limit))
			out.push_back(t.id);
		return out;
	};
	using V = std::vector<std::string>;
	EXPECT_EQ(ids(5), (V{"t3", "t4", "t2", "t1", "t2"}));
	EXPECT_EQ(ids(2), (V{"t3", "t4"}));
	const uint64_t order = player.snapshot().orderVersion;
	EXPECT_TRUE(p.moveRequest(3, 1));
	EXPECT_NE(player.snapshot().orderVersion, order); // the decks' next track is chosen again
	EXPECT_EQ(ids(3), (V{"t2", "t3", "t4"}));
	EXPECT_TRUE(p.removeRequest(2));
	EXPECT_EQ(ids(3), (V{"t2", "t4", "t1"}));
	EXPECT_FALSE(p.removeRequest(3));
	EXPECT_FALSE(p.moveRequest(0, 1));
	EXPECT_FALSE(p.moveRequest(1, 3));
}

TEST(Requests, TheRulesRefuseWithAReason)
{
	const struct
	{
		RequestRules rules;
		const char *id;
		const char *requester;
		RequestOutcome::Status status;
		const char *error;
	} cases[] = {
		{{true, 3, 50, 10}, "t9", "bob", RequestOutcome::Queued, ""},
		{{true, 3, 50, 10}, "nope", "bob", RequestOutcome::NotFound, ""},
		{{false, 3, 50, 10}, "t9", "bob", RequestOutcome::Refused, "Song requests are off"},
		{{true, 3, 50, 10}, "t5", "bob", RequestOutcome::Refused, "That song is already in the queue"},
		{{true, 3, 50, 10}, "t3", "bob", RequestOutcome::Refused, "That song is playing now"},
		{{true, 3, 50, 10}, "t1", "bob", RequestOutcome::Refused, "That song played within the last 10 songs"},
		{{true, 3, 50, 1}, "t1", "bob", RequestOutcome::Queued, ""}, // t2 played last, t1 before it
		{{true, 3, 50, 0}, "t3", "bob", RequestOutcome::Queued, ""},
		{{true, 2, 50, 10}, "t9", "ann", RequestOutcome::Refused, "You already have 2 songs in the queue"},
		{{true, 0, 50, 10}, "t9", "ann", RequestOutcome::Queued, ""},
		{{true, 2, 3, 10}, "t9", "bob", RequestOutcome::Refused, "The queue is full (3 songs)"},
		// The streamer (no name) is held by no limit and no window, but by the queue's size.
		{{true, 2, 50, 10}, "t1", "", RequestOutcome::Queued, ""},
		{{true, 2, 50, 10}, "t3", "", RequestOutcome::Queued, ""},
		{{true, 2, 3, 10}, "t9", "", RequestOutcome::Refused, "The queue is full (3 songs)"},
	};
	for (const auto &c : cases) {
		MusicServer player;
		startAt(player, 10, 3, false, true); // t0, t1, t2 played; t3 plays
		Player &p = player.player();
		p.setRequestRules(RequestRules{true, 0, 50, 0});
		p.requestTrack("t5", "ann");
		p.requestTrack("t6", "ann");
		p.requestTrack("t7", "carl");
		p.setRequestRules(c.rules);
		const RequestOutcome out = p.requestTrack(c.id, c.requester);
		EXPECT_EQ(out.status, c.status) << c.id << " " << c.requester;
		EXPECT_EQ(out.error, c.error) << c.id << " " << c.requester;
		if (out.status == RequestOutcome::Queued) {
			EXPECT_EQ(out.position, 4u);
			EXPECT_EQ(out.entry.track.id, c.id);
			EXPECT_EQ(out.entry.requester, c.requester);
		}
	}
}

TEST(Requests, TheStreamersPlayNowPlaysAtOnceAndTheOrderResumes)
{
	MusicServer player;
	startAt(player, 5, 1, false, true);
	player.pause();
	Player &p = player.player();
	p.requestTrack("t3", "ann");
	p.requestTrack("t0", "bob");
	ASSERT_EQ(p.requestTrack("t0", "", true).status, RequestOutcome::Queued); // and no longer waits
	StateSnapshot s = player.snapshot();
	EXPECT_EQ(s.track.id, "t0");
	EXPECT_TRUE(s.playing);
	EXPECT_EQ(playOn(player, 3), (std::vector<std::string>{"t3", "t2", "t3"}));
}

// Stopped at the start of a track (not heard yet), a request goes before it rather than passing it over.
TEST(Requests, ARequestBeforeTheFirstPlayComesBeforeTheStoppedTrack)
{
	MusicServer player;
	player.setShuffle(false);
	loadTracks(player, 4);
	Player &p = player.player();
	p.setRequestRules(RequestRules{true, 0, 50, 0});
	p.requestTrack("t2", "ann");
	player.next(); // from stopped at t0
	EXPECT_EQ(currentId(player), "t2");
	EXPECT_EQ(playOn(player, 3), (std::vector<std::string>{"t0", "t1", "t2"}));
	// Play now while stopped: the same.
	MusicServer other;
	other.setShuffle(false);
	loadTracks(other, 4);
	other.player().requestTrack("t3", "", true);
	EXPECT_EQ(currentId(other), "t3");
	EXPECT_EQ(playOn(other, 2), (std::vector<std::string>{"t0", "t1"}));
}

TEST(Requests, RequesterNamesAreCleaned)
{
	const struct
	{
		std::string given, expected;
	} cases[] = {
		{"Ann", "Ann"},
		{"  two   words\t", "two words"},
		{"a\x01\x7f"
		 "b",
		 "ab"},
		{"evil\xe2\x80\xae"
		 "txt.exe",
		 "eviltxt.exe"}, // a right-to-left override
		{"zero\xe2\x80\x8bwidth", "zerowidth"},
		{"caf\xc3\xa9 \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xf0\x9f\x8e\xb5"},
		{"bad\xff"
		 "byte",
		 "bad\xef\xbf\xbd"
		 "byte"},
		{std::string(100, 'x'), std::string(kMaxRequesterChars, 'x')},
		{"<script>", "<script>"}, // kept as text: escaped where it is shown
		{"\n\t ", ""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(requesterName(c.given), c.expected) << c.given;
	// Cut by characters, never inside one.
	std::string hearts;
	for (int i = 0; i < 40; i++)
		hearts += "\xe2\x99\xa5";
	EXPECT_EQ(requesterName(hearts).size(), 3 * kMaxRequesterChars);
}

TEST(Requests, ANewLibraryKeepsTheRequestsItHoldsAndRestoredOnesWaitForOne)
{
	const auto tracksOf = [](std::vector<int> numbers) {
		std::vector<Track> out;
		for (int i : numbers) {
			Track t;
			t.path = "/music/song" + std::to_string(i) + ".flac";
			t.id = encodeTrackId(t.path);
			t.title = "Song " + std::to_string(i);
			out.push_back(t);
		}
		return out;
	};
	const auto requested = [](Player &p) {
		std::vector<std::string> out;
		for (const RequestEntry &e : p.requestList())
			out.push_back(e.track.title + "/" + e.requester);
		return out;
	};
	using V = std::vector<std::string>;
	MusicServer player;
	Player &p = player.player();
	// Kept from before a restart, restored before any library is there.
	p.restoreRequests({{"/music/song3.flac", "ann"}, {"/music/gone.flac", "bob"}, {"/music/song1.flac", "carl"}});
	EXPECT_TRUE(p.requestList().empty());
	EXPECT_EQ(p.requestsToStore().size(), 3u); // not lost meanwhile
	std::string message;
	ASSERT_TRUE(installLibrary(player, tracksOf({0, 1, 2, 3}), message));
	EXPECT_EQ(requested(p), (V{"Song 3/ann", "Song 1/carl"}));
	EXPECT_TRUE(p.requestsQueuedSince(0).empty()); // restored, not newly queued: no event

	// A scan that lost song1: its request goes, the other stays.
	ASSERT_TRUE(installLibrary(player, tracksOf({0, 2, 3}), message));
	EXPECT_EQ(requested(p), (V{"Song 3/ann"}));
	ASSERT_EQ(p.requestsToStore().size(), 1u);
	EXPECT_EQ(p.requestsToStore()[0].path, "/music/song3.flac");
}
