/*
 * Checks the player's commands and state against fixed expectations. A table gives a starting
 * state, one command and the changes it should make; the parameterised test arranges a fresh
 * player, records its state, runs the command and compares. The tests after it cover what does not
 * fit the table: the defaults, lookups by path and id, installing a library and shuffling with
 * shared ids. Tests that rely on the queue's order turn shuffle off before the tracks are loaded,
 * since a new player has it on.
 */
#include "support/tracks.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// The player reports two flags, playing and stopped. Paused is the state in which both are false.
enum class Mode
{
	Stopped,
	Paused,
	Playing
};
// Grows asks only for a larger value; tests that need the exact step compare it themselves.
enum class Gen
{
	Same,
	Grows
};

// How the player stands before the command: queue of `tracks` in library order, current track `at`.
struct Setup
{
	int tracks = 3;
	int at = 0;
	Mode mode = Mode::Stopped;
	double position = 0;
	double duration = 0;
	bool loop = true;
	// Empty means that seek is not called at all, which differs from seeking to 0: a seek also
	// takes the player out of Stopped.
	std::optional<double> pendingSeek;
};

// Expected values after the command; an empty field means "unchanged".
struct Expect
{
	// The table fills these fields by position, so their order matters: {{}, true, false} leaves
	// the index alone and expects playing and not stopped. A field put in the middle would shift
	// the values of the cases.
	std::optional<int> index;
	std::optional<bool> playing;
	std::optional<bool> stopped;
	std::optional<double> position;
	std::optional<double> duration;
	std::optional<double> seekTo;
	Gen generation = Gen::Same;
};

struct Case
{
	const char *name;
	Setup setup;
	std::function<void(MusicServer &)> command;
	Expect expect;
};

void arrange(MusicServer &player, const Setup &s)
{
	// Shuffle goes off before the load, so that each next() below moves one place in library
	// order.
	player.setShuffle(false);
	player.setLoop(true);
	if (s.tracks > 0)
		loadTracks(player, s.tracks);
	for (int i = 0; i < s.at; i++)
		player.next();
	// The mode is set after the moves, because next() starts playback by itself.
	switch (s.mode) {
	case Mode::Stopped:
		player.stop();
		break;
	case Mode::Paused:
		player.play();
		player.pause();
		break;
	case Mode::Playing:
		player.play();
		break;
	}
	// Comes after the moves and the stop, which both put the position back to 0.
	player.setProgress(s.position, s.duration);
	// Comes after setProgress, because a seek writes the position too and its value should stand.
	if (s.pendingSeek)
		player.seek(*s.pendingSeek);
	// Set last, so the moves above run with loop on whatever the case asks for.
	player.setLoop(s.loop);
}

// Leaves the number of tracks at its default of three, so the last index is 2.
Setup at(int index, Mode mode, double position = 0, double duration = 0, bool loop = true)
{
	Setup s;
	s.at = index;
	s.mode = mode;
	s.position = position;
	s.duration = duration;
	s.loop = loop;
	return s;
}

// The mode stays Stopped, but a pending seek then clears the stopped flag, so such a case starts
// out paused.
Setup empty(std::optional<double> pendingSeek = std::nullopt)
{
	Setup s;
	s.tracks = 0;
	s.pendingSeek = pendingSeek;
	return s;
}

// Each row holds a name, a setup, a command and the expected changes. A seekTo of -1 means that no
// seek is pending. For example, previous() on track 1 at 3.5 s stays on the track and asks for a
// seek to 0, with the generation unchanged; at exactly 3.0 s it moves to track 0, clears the
// duration and raises the generation. Negative progress values leave the stored ones alone:
// setProgress(-1, 200) on 10 of 90 s gives 10 of 200.
const Case kCases[] = {
    // Non-empty queue of three tracks.
    {"play from Stopped", at(1, Mode::Stopped, 0, 90), [](MusicServer &p) { p.play(); }, {{}, true, false}},
    {"play from Paused resumes", at(1, Mode::Paused, 40, 90), [](MusicServer &p) { p.play(); }, {{}, true, false}},
    {"pause while Playing", at(1, Mode::Playing, 40, 90), [](MusicServer &p) { p.pause(); }, {{}, false, false}},
    {"pause while Stopped stays Stopped", at(1, Mode::Stopped), [](MusicServer &p) { p.pause(); }, {{}, false, true}},
    {"toggle while Playing pauses",
     at(1, Mode::Playing, 40),
     [](MusicServer &p) { p.togglePlay(); },
     {{}, false, false}},
    {"toggle while Paused plays", at(1, Mode::Paused, 40), [](MusicServer &p) { p.togglePlay(); }, {{}, true, false}},
    {"stop", at(1, Mode::Playing, 40, 90), [](MusicServer &p) { p.stop(); }, {{}, false, true, 0.0, {}, -1.0}},
    {"restart keeps duration",
     at(1, Mode::Paused, 40, 90),
     [](MusicServer &p) { p.restart(); },
     {{}, true, false, 0.0, {}, -1.0, Gen::Grows}},
    {"next moves",
     at(0, Mode::Playing, 40, 90),
     [](MusicServer &p) { p.next(); },
     {1, true, false, 0.0, 0.0, -1.0, Gen::Grows}},
    {"next moves from Stopped and plays",
     at(0, Mode::Stopped, 0, 90),
     [](MusicServer &p) { p.next(); },
     {1, true, false, 0.0, 0.0, -1.0, Gen::Grows}},
    {"next wraps with loop on",
     at(2, Mode::Playing, 40, 90),
     [](MusicServer &p) { p.next(); },
     {0, true, false, 0.0, 0.0, -1.0, Gen::Grows}},
    {"next on last, loop off, Playing",
     at(2, Mode::Playing, 40, 90, false),
     [](MusicServer &p) { p.next(); },
     {{}, true, false}},
    {"next on last, loop off, Paused",
     at(2, Mode::Paused, 40, 90, false),
     [](MusicServer &p) { p.next(); },
     {{}, true, false}},
    {"next on last, loop off, Stopped", at(2, Mode::Stopped, 0, 90, false), [](MusicServer &p) { p.next(); }, {}},
    {"previous after 3 s seeks to 0",
     at(1, Mode::Paused, 3.5, 90),
     [](MusicServer &p) { p.previous(); },
     {{}, true, false, 0.0, {}, 0.0}},
    {"previous at exactly 3 s moves back",
     at(1, Mode::Playing, 3.0, 90),
     [](MusicServer &p) { p.previous(); },
     {0, true, false, 0.0, 0.0, -1.0, Gen::Grows}},
    {"previous on first wraps, loop off",
     at(0, Mode::Stopped, 0, 90, false),
     [](MusicServer &p) { p.previous(); },
     {2, true, false, 0.0, 0.0, -1.0, Gen::Grows}},
    {"seek on Stopped pauses there",
     at(1, Mode::Stopped),
     [](MusicServer &p) { p.seek(30); },
     {{}, false, false, 30.0, {}, 30.0}},
    {"seek while Playing",
     at(1, Mode::Playing, 10, 90),
     [](MusicServer &p) { p.seek(42.5); },
     {{}, true, false, 42.5, {}, 42.5}},
    {"seek below 0 is 0",
     at(1, Mode::Playing, 10),
     [](MusicServer &p) { p.seek(-5); },
     {{}, true, false, 0.0, {}, 0.0}},
    {"clearSeek",
     at(1, Mode::Playing, 10),
     [](MusicServer &p) {
	     // Without a pending seek, seekTo would be -1 already and the case would prove nothing.
	     // The position stays at 20, since clearing drops only the request.
	     p.seek(20);
	     p.clearSeek();
     },
     {{}, true, false, 20.0, {}, -1.0}},
    {"setProgress keeps negative position",
     at(1, Mode::Playing, 10, 90),
     [](MusicServer &p) { p.setProgress(-1, 200); },
     {{}, {}, {}, 10.0, 200.0}},
    {"setProgress stores both",
     at(1, Mode::Playing, 10, 90),
     [](MusicServer &p) { p.setProgress(12, 95); },
     {{}, {}, {}, 12.0, 95.0}},
    {"reportProgress not ended stores",
     at(1, Mode::Playing, 10, 90),
     [](MusicServer &p) { p.reportProgress(11, -1, false); },
     {{}, {}, {}, 11.0}},
    {"reportProgress ended moves",
     at(1, Mode::Playing, 10, 90),
     [](MusicServer &p) { p.reportProgress(89, 90, true); },
     {2, true, false, 0.0, 0.0, -1.0, Gen::Grows}},
    {"reportProgress ended on last, loop off",
     at(2, Mode::Playing, 10, 90, false),
     [](MusicServer &p) { p.reportProgress(7, 180, true); },
     {{}, false, true, 7.0, 180.0}},
    {"reportProgress ended on last, loop on",
     at(2, Mode::Playing, 10, 90),
     [](MusicServer &p) { p.reportProgress(-1, -1, true); },
     {0, true, false, 0.0, 0.0, -1.0, Gen::Grows}},
    {"setShuffle off keeps current track",
     at(1, Mode::Playing, 10, 90),
     [](MusicServer &p) { p.setShuffle(false); },
     {1, {}, {}, {}, {}, {}, Gen::Grows}},
    {"setLoop", at(1, Mode::Playing, 10, 90), [](MusicServer &p) { p.setLoop(false); }, {}},
    {"stop then play",
     at(1, Mode::Playing, 10, 90),
     [](MusicServer &p) {
	     // The stop takes the position from 10 to 0, and playing again must not bring the old one
	     // back.
	     p.stop();
	     p.play();
     },
     {{}, true, false, 0.0}},

    // Empty queue.
    {"empty: play", empty(), [](MusicServer &p) { p.play(); }, {-1, false, true}},
    {"empty: restart", empty(), [](MusicServer &p) { p.restart(); }, {-1, false, true}},
    {"empty: toggle", empty(), [](MusicServer &p) { p.togglePlay(); }, {-1, false, true}},
    {"empty: next", empty(), [](MusicServer &p) { p.next(); }, {-1, false, true}},
    {"empty: previous", empty(), [](MusicServer &p) { p.previous(); }, {-1, false, true}},
    {"empty: pause", empty(), [](MusicServer &p) { p.pause(); }, {-1, false, true}},
    {"empty: seek", empty(), [](MusicServer &p) { p.seek(5); }, {-1, false, false, 5.0, {}, 5.0}},
    {"empty: stop after seek", empty(5.0), [](MusicServer &p) { p.stop(); }, {-1, false, true, 0.0, {}, -1.0}},
    {"empty: clearSeek", empty(5.0), [](MusicServer &p) { p.clearSeek(); }, {-1, false, false, {}, {}, -1.0}},
    {"empty: setProgress", empty(), [](MusicServer &p) { p.setProgress(4, 8); }, {-1, {}, {}, 4.0, 8.0}},
    {"empty: reportProgress ended stops",
     empty(5.0),
     [](MusicServer &p) { p.reportProgress(-1, -1, true); },
     {-1, false, true}},
    {"empty: setShuffle", empty(), [](MusicServer &p) { p.setShuffle(true); }, {-1}},
    {"empty: setLoop", empty(), [](MusicServer &p) { p.setLoop(false); }, {-1}},
};

// GoogleTest finds this through the namespace of Case, so it must stay beside that type; without
// it a failure would print the raw bytes of the case.
void PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

class CommandEffect : public ::testing::TestWithParam<Case>
{
};

TEST_P(CommandEffect, MatchesTable)
{
	const Case &c = GetParam();
	MusicServer player;
	arrange(player, c.setup);
	// Taken after the setup, so "unchanged" is measured against the state the player really
	// reached, not against the values asked for.
	const StateSnapshot before = player.snapshot();
	const uint64_t genBefore = player.trackGeneration();

	c.command(player);

	const StateSnapshot after = player.snapshot();
	const uint64_t genAfter = player.trackGeneration();
	const Expect &e = c.expect;
	EXPECT_EQ(after.index, e.index.value_or(before.index));
	EXPECT_EQ(after.playing, e.playing.value_or(before.playing));
	EXPECT_EQ(after.stopped, e.stopped.value_or(before.stopped));
	EXPECT_EQ(after.position, e.position.value_or(before.position));
	EXPECT_EQ(after.duration, e.duration.value_or(before.duration));
	EXPECT_EQ(after.seekTo, e.seekTo.value_or(before.seekTo));
	if (e.generation == Gen::Same) {
		EXPECT_EQ(genAfter, genBefore);
	} else {
		EXPECT_GT(genAfter, genBefore);
	}
	// Holds after every command, whatever the row expects.
	EXPECT_FALSE(after.playing && after.stopped);
	EXPECT_EQ(after.queueLength, c.setup.tracks);
	// An empty queue has no current track, so there is no id to compare.
	if (after.hasTrack) {
		EXPECT_EQ(after.track.id, "t" + std::to_string(after.index)) << "shuffle is off: library order";
	}
}

// Test names may hold only letters, digits and underscores, so other characters become
// underscores: "next on last, loop off, Playing" turns into next_on_last__loop_off__Playing. Names
// must also be unique, so two rows may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Table, CommandEffect, ::testing::ValuesIn(kCases),
			 [](const ::testing::TestParamInfo<Case> &info) {
				 std::string name;
				 // The cast is needed because isalnum is undefined for negative char values.
				 for (const char *p = info.param.name; *p; p++)
					 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
				 return name;
			 });

} // namespace

TEST(PlayerState, NewPlayer)
{
	MusicServer player;
	const StateSnapshot s = player.snapshot();
	EXPECT_FALSE(s.playing);
	EXPECT_TRUE(s.shuffle);
	EXPECT_TRUE(s.loop);
	EXPECT_TRUE(s.stopped);
	EXPECT_EQ(s.position, 0);
	EXPECT_EQ(s.duration, 0);
	EXPECT_EQ(s.seekTo, -1);
	EXPECT_EQ(s.index, -1);
	EXPECT_EQ(s.queueLength, 0);
	EXPECT_FALSE(s.hasTrack);
	EXPECT_EQ(player.trackGeneration(), 0u);
	EXPECT_EQ(player.port(), 0);
	EXPECT_FALSE(player.serverRunning());
}

TEST(PlayerState, CurrentTrackPath)
{
	MusicServer player;
	// A marker that shows a failed lookup leaves the caller's string untouched.
	std::string path = "unchanged";
	EXPECT_FALSE(player.currentTrackPath(path));
	EXPECT_EQ(path, "unchanged");
	player.setShuffle(false);
	loadTracks(player, 3);
	player.next();
	EXPECT_TRUE(player.currentTrackPath(path));
	EXPECT_EQ(path, "/music/t1.mp3");
}

TEST(PlayerState, FindTrackByIdUsesLibraryOrderAndWholeIds)
{
	MusicServer player;
	std::vector<Track> tracks = makeTracks(3);
	tracks[2].id = tracks[1].id; // two files reached twice share an id
	// Only the first of the two tracks with this id has a cover, so path and cover together show
	// which one was found.
	tracks[1].coverPath = "/c1.png";
	std::string message;
	ASSERT_TRUE(installLibrary(player, tracks, message));
	player.stop(); // lookups do not depend on the current track

	std::string path = "p", cover = "c";
	EXPECT_FALSE(player.findTrackById("t", path, cover)) << "a prefix of an id is not the id";
	EXPECT_EQ(path, "p");
	// Longer than a known id, where the check above is shorter; neither may match "t1".
	EXPECT_FALSE(player.findTrackById("t10", path, cover));
	ASSERT_TRUE(player.findTrackById("t1", path, cover));
	EXPECT_EQ(path, "/music/t1.mp3");
	EXPECT_EQ(cover, "/c1.png");
}

TEST(PlayerState, InstallLibraryResetsPlayer)
{
	MusicServer player;
	player.setShuffle(false);
	loadTracks(player, 3);
	player.next();
	player.seek(20);
	const uint64_t gen = player.trackGeneration();
	std::string message = "kept";
	ASSERT_TRUE(installLibrary(player, makeTracks(2), message));
	// The message is written only on failure.
	EXPECT_EQ(message, "kept");
	StateSnapshot s = player.snapshot();
	EXPECT_EQ(s.index, 0);
	EXPECT_TRUE(s.stopped);
	EXPECT_FALSE(s.playing);
	EXPECT_EQ(s.position, 0);
	EXPECT_EQ(s.seekTo, -1);
	// The generation was read after next() and seek(), so the step of two belongs to the install
	// alone.
	EXPECT_EQ(player.trackGeneration(), gen + 2);

	// An empty library is refused with a message, yet it still replaces the old one.
	EXPECT_FALSE(installLibrary(player, {}, message));
	EXPECT_EQ(message, "No audio found in playlist");
	s = player.snapshot();
	EXPECT_EQ(s.index, -1);
	EXPECT_EQ(s.queueLength, 0);
	EXPECT_TRUE(s.stopped);
	std::string path, cover;
	EXPECT_FALSE(player.findTrackById("t0", path, cover)) << "the library is emptied too";
}

TEST(PlayerState, SetShuffleOnOneTrackStillGrowsGeneration)
{
	MusicServer player;
	loadTracks(player, 1);
	const uint64_t gen = player.trackGeneration();
	// Shuffle is already on and one track has only one order, so nothing visible changes, but the
	// generation still goes up by one.
	player.setShuffle(true);
	EXPECT_EQ(player.snapshot().index, 0);
	EXPECT_EQ(player.trackGeneration(), gen + 1);
}

TEST(PlayerState, SetShuffleWithDuplicateIdsPicksFirstInNewOrder)
{
	MusicServer player;
	player.setShuffle(false);
	std::vector<Track> tracks = makeTracks(4);
	tracks[3].id = "t1";
	// The path differs although the id is shared, so it tells which of the two entries is current.
	tracks[3].path = "/other/t1.mp3";
	std::string message;
	installLibrary(player, tracks, message);
	player.next();
	player.next();
	player.next(); // current: the second entry with id t1
	std::string path;
	ASSERT_TRUE(player.currentTrackPath(path));
	ASSERT_EQ(path, "/other/t1.mp3");
	// The current track is found again by its id, and the first match wins: the player stood at
	// index 3 and lands on index 1, which is another file.
	player.setShuffle(false);
	EXPECT_EQ(player.snapshot().index, 1);
	ASSERT_TRUE(player.currentTrackPath(path));
	EXPECT_EQ(path, "/music/t1.mp3");
}
