/*
 * Posts a table of bodies to /api/control and checks what each does to the player. The test brings
 * the player to a fixed state, takes a snapshot, posts the body and hands the snapshots from
 * before and after to the row's check. The helpers above the table build those checks. The rows
 * also pin down how loosely a body is read: a command word counts as a key or as a value, and one
 * command wins when several words are present.
 */
#include "server/server_fixture.h"

#include <functional>
#include <optional>

namespace {

// Each body starts from the same player: three tracks in library order, Playing the second one at
// 20 s of 100 s with a seek to 20 s pending.
struct ControlCase
{
	// Also becomes part of the test's name, so it must stay unique once punctuation and blanks are
	// replaced by underscores.
	const char *name;
	std::string body;
	std::function<void(const StateSnapshot &before, const StateSnapshot &after)> check;
};

// The order is before, then after, as in ControlCase::check. It also covers the pending seek, so a
// command that merely clears that is noticed.
void unchanged(const StateSnapshot &b, const StateSnapshot &a)
{
	EXPECT_EQ(a.index, b.index);
	EXPECT_EQ(a.playing, b.playing);
	EXPECT_EQ(a.stopped, b.stopped);
	EXPECT_EQ(a.position, b.position);
	EXPECT_EQ(a.duration, b.duration);
	EXPECT_EQ(a.seekTo, b.seekTo);
	EXPECT_EQ(a.shuffle, b.shuffle);
}

// The position must follow at once, without waiting for the child to report it. The numbers in the
// table, such as 42.5 and 7.25, are exact in binary, so plain equality works.
auto seekedTo(double x)
{
	return [x](const StateSnapshot &, const StateSnapshot &a) {
		EXPECT_EQ(a.seekTo, x);
		EXPECT_EQ(a.position, x);
		EXPECT_EQ(a.index, 1);
	};
}

// A position of 0 shows that the 20 s of the earlier track were not carried over.
auto movedTo(int index)
{
	return [index](const StateSnapshot &, const StateSnapshot &a) {
		EXPECT_EQ(a.index, index);
		EXPECT_TRUE(a.playing);
		EXPECT_EQ(a.position, 0);
	};
}

// -1 stands for no pending seek. The position stays at 20, since the seek is acknowledged and not
// undone.
auto cleared = [](const StateSnapshot &b, const StateSnapshot &a) {
	EXPECT_EQ(a.seekTo, -1);
	EXPECT_EQ(a.position, b.position);
	EXPECT_EQ(a.playing, b.playing);
};

auto paused = [](const StateSnapshot &, const StateSnapshot &a) {
	EXPECT_FALSE(a.playing);
	EXPECT_FALSE(a.stopped);
};

// What the body leaves out is expected at its starting value: a lone duration of 250 gives
// position 20, duration 250, index 1.
auto progress(double position, double duration, int index)
{
	return [=](const StateSnapshot &, const StateSnapshot &a) {
		EXPECT_EQ(a.position, position);
		EXPECT_EQ(a.duration, duration);
		EXPECT_EQ(a.index, index);
	};
}

// Looks at the track's id and not at its index, because shuffling may give the same track another
// place.
auto shuffled(bool on)
{
	return [on](const StateSnapshot &, const StateSnapshot &a) {
		EXPECT_EQ(a.shuffle, on);
		EXPECT_EQ(a.track.id, "t1") << "the current track stays current";
	};
}

// Rows with two words fix which one wins, whatever their order in the body: clearSeek over next,
// seekApplied over seek, seek over play, next over prev. Blanks matter too: "ended": true
// advances, while "ended" : true is taken as plain progress.
const ControlCase kControlCases[] = {
	{"empty body", "", unchanged},
	{"not JSON, no word", "hello", unchanged},
	{"pause", "{\"cmd\":\"pause\"}", paused},
	{"word as a key", "{\"pause\":1}", paused},
	{"seek with seconds", "{\"cmd\":\"seek\",\"seconds\":42.5}", seekedTo(42.5)},
	{"seconds wins over position", "{\"cmd\":\"seek\",\"position\":10,\"seconds\":3}", seekedTo(3)},
	{"seek with position", "{\"cmd\":\"seek\",\"position\": 7.25}", seekedTo(7.25)},
	{"seek without number", "{\"cmd\":\"seek\"}", seekedTo(0)},
	{"seek with quoted number", "{\"cmd\":\"seek\",\"seconds\":\"12\"}", seekedTo(0)},
	{"seek below zero", "{\"cmd\":\"seek\",\"seconds\":-4}", seekedTo(0)},
	{"seek with exponent", "{\"cmd\":\"seek\",\"seconds\":1.5e1}", seekedTo(15)},
	{"seek before play", "{\"cmd\":\"play\",\"also\":\"seek\"}", seekedTo(0)},
	{"seek to infinity is no seek", "{\"cmd\":\"seek\",\"seconds\":1e999}", unchanged},
	{"seek to nan is no seek", "{\"cmd\":\"seek\",\"seconds\":nan}", unchanged},
	{"next before prev", "{\"a\":\"prev\",\"b\":\"next\"}", movedTo(2)},
	{"prev late in a track seeks to 0", "{\"cmd\":\"prev\"}",
	 [](const StateSnapshot &, const StateSnapshot &a) {
		 // The player is at 20 s, so prev goes back to the start of the same track instead of to
		 // index 0.
		 EXPECT_EQ(a.index, 1);
		 EXPECT_EQ(a.seekTo, 0);
	 }},
	{"clearSeek wins", "{\"cmd\":\"clearSeek\",\"x\":\"next\"}", cleared},
	{"seekApplied wins", "{\"seekApplied\":true,\"cmd\":\"seek\"}", cleared},
	{"stop", "{\"cmd\":\"stop\"}",
	 [](const StateSnapshot &, const StateSnapshot &a) {
		 EXPECT_TRUE(a.stopped);
		 EXPECT_EQ(a.position, 0);
	 }},
	{"restart", "{\"cmd\":\"restart\"}",
	 [](const StateSnapshot &, const StateSnapshot &a) {
		 // The pending seek to 20 must be dropped, or it would pull the restarted track away from
		 // 0.
		 EXPECT_EQ(a.position, 0);
		 EXPECT_EQ(a.seekTo, -1);
		 EXPECT_TRUE(a.playing);
	 }},
	{"toggle", "{\"cmd\":\"toggle\"}", paused},
	{"play", "{\"cmd\":\"play\"}", unchanged},
	{"progress ended advances", "{\"cmd\":\"progress\",\"position\":3.5,\"ended\": true}", movedTo(2)},
	{"progress ended without space", "{\"cmd\":\"progress\",\"ended\":true}", movedTo(2)},
	{"progress with a space before the colon", "{\"cmd\":\"progress\",\"position\":3.5,\"ended\" : true}",
	 progress(3.5, 100, 1)},
	{"progress with null position", "{\"cmd\":\"progress\",\"position\":null}", progress(0, 100, 1)},
	{"progress keeps what is missing", "{\"cmd\":\"progress\",\"duration\":250}", progress(20, 250, 1)},
	{"progress with ended 1", "{\"cmd\":\"progress\",\"position\":5,\"ended\":1}", progress(5, 100, 1)},
	{"shuffle on", "{\"cmd\":\"shuffle\"}", shuffled(true)},
	{"shuffle off", "{\"cmd\":\"shuffle\",\"enabled\":false}", shuffled(false)},
	{"shuffle off with a space", "{\"cmd\":\"shuffle\",\"enabled\": false}", shuffled(false)},
	{"shuffle with 0 stays on", "{\"cmd\":\"shuffle\",\"enabled\":0}", shuffled(true)},
	{"capital Play is no word", "{\"cmd\":\"Play\"}", unchanged},
	{"longer keys are no words", "{\"playing\":true,\"stopped\":true,\"seekTo\":3,\"nextTrack\":1}", unchanged},
	{"loop is no command", "{\"cmd\":\"loop\",\"enabled\":false}", unchanged},
};

class ControlWords : public ServerTest, public ::testing::WithParamInterface<ControlCase>
{
};

TEST_P(ControlWords, RunTheirCommandAndAnswerTheState)
{
	const ControlCase &c = GetParam();
	// Shuffle is turned off before loading, so the tracks stay in library order and next() leads
	// to index 1.
	player.setShuffle(false);
	loadTracks(player, 3);
	player.next();
	// The progress comes before the seek: it sets the duration to 100, and the seek then moves the
	// position from 10 to 20 and stays pending. The other way round, the position would end at 10.
	player.setProgress(10, 100);
	player.seek(20);
	const StateSnapshot before = player.snapshot();
	// Without this, a check that expects the player to be paused could pass on a player that never
	// played.
	ASSERT_TRUE(before.playing);

	auto res = client->Post("/api/control", c.body, "application/json");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
	// Nothing else drives the player here, so the state read after the answer must still be the
	// one the answer holds.
	EXPECT_EQ(res->body, player.stateJson());
	c.check(before, player.snapshot());
}

// GoogleTest finds this through the namespace of ControlCase, so it must stay in the same one. It
// makes a failure print the row's name instead of the raw bytes of the struct.
void PrintTo(const ControlCase &c, std::ostream *os)
{
	*os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ControlWords, ::testing::ValuesIn(kControlCases),
			 [](const ::testing::TestParamInfo<ControlCase> &info) {
				 std::string name;
				 // Test names may hold letters, digits and underscores, so "not JSON, no word"
				 // becomes "not_JSON__no_word". The cast is needed because isalnum is undefined
				 // for negative values, which a plain char can have.
				 for (const char *p = info.param.name; *p; p++)
					 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
				 return name;
			 });

} // namespace
