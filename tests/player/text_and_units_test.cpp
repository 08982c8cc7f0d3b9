/*
 * Checks two conversions at the edges of their input: text bytes to valid UTF-8, and seconds to
 * whole milliseconds. Tables of input and expected output drive both. Between them, a track with
 * broken names goes through a MusicServer, to show that replacement touches the displayed text but
 * not the id or the path used for lookups.
 */
#include "player/time_units.h"
#include "player/utf8.h"
#include "support/tracks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// U+FFFD, the replacement character, in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

} // namespace

TEST(ValidUtf8, ReplacesEachIllFormedSubpartOnce)
{
	// The number of replacements depends on how far a sequence was still possible. E2 82 is a
	// proper start, so it counts as one. After E0 the byte 80 is not allowed, so E0 80 AF falls
	// apart into three. The NUL case gives its length, 8, because a plain literal would end at the
	// NUL.
	const struct
	{
		std::string in, out;
	} cases[] = {
		{"plain ASCII", "plain ASCII"},
		{"\xe5\xa4\x9c\xe3\x81\xae\xe6\x9b\xb2 caf\xc3\xa9 \xf0\x9f\x8e\xb5",
		 "\xe5\xa4\x9c\xe3\x81\xae\xe6\x9b\xb2 caf\xc3\xa9 \xf0\x9f\x8e\xb5"},
		{"\xff", kFffd},
		{"a\xffz", "a" + kFffd + "z"},
		{"\xc3", kFffd},        // cut short at the end
		{"\xc3(", kFffd + "("}, // a lead byte without its continuation
		{"\xe2\x82", kFffd},    // one maximal subpart, one replacement
		{"\xe2\x82(", kFffd + "("},
		{"\x80\x80", kFffd + kFffd}, // lone continuations
		{"\xc0\xaf", kFffd + kFffd}, // overlong
		{"\xe0\x80\xaf", kFffd + kFffd + kFffd},
		{"\xed\xa0\x80", kFffd + kFffd + kFffd},             // a surrogate
		{"\xf4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd}, // past U+10FFFF
		{"\xf0\x9f\x8e", kFffd},
		{std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
		{"", ""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
		// A second pass must change nothing, or text cleaned twice would differ from text cleaned
		// once.
		EXPECT_EQ(validUtf8(validUtf8(c.in)), validUtf8(c.in)) << "the result is valid";
	}
}

TEST(StateDocument, NamesThatAreNotUtf8AreShownWithReplacements)
{
	MusicServer player;
	Track t;
	t.path = "/music/\xff\xfe/Caf\xe9.mp3"; // Latin-1 bytes, as an old disk may hold them
	t.id = "L211c2ljL__-L0NhZuku";
	t.title = "Caf\xe9";
	t.album = "\xff\xfe";
	t.artist = "Ren\xe9";
	std::string message;
	installLibrary(player, {t}, message);
	const std::string json = player.stateJson();
	// Unchanged by validUtf8 means that the whole document is valid UTF-8.
	EXPECT_EQ(validUtf8(json), json);
	EXPECT_NE(json.find("\"title\":\"Caf" + kFffd + "\""), std::string::npos) << json;
	EXPECT_NE(json.find("\"album\":\"" + kFffd + kFffd + "\""), std::string::npos) << json;
	EXPECT_NE(json.find("\"artist\":\"Ren" + kFffd + "\""), std::string::npos) << json;
	EXPECT_NE(json.find("\"id\":\"L211c2ljL__-L0NhZuku\""), std::string::npos) << "ids stay as they are";
	std::string path, cover;
	// The file can be opened only by its original bytes, so the lookup must give back the path
	// without replacements.
	ASSERT_TRUE(player.findTrackById(t.id, path, cover));
	EXPECT_EQ(path, t.path) << "and so do file lookups";
}

TEST(TimeUnits, SecondsToMillisecondsTruncatesAndSaturates)
{
	const double inf = std::numeric_limits<double>::infinity();
	// Fractions are cut towards zero, so -1.0009 gives -1000, not -1001. Out of range, the result
	// stops at the nearest limit, since converting such a double to an integer is undefined in
	// C++. Just below 2^63 doubles lie 1024 apart, so 9223372036854774000 ms becomes
	// 9223372036854773760.
	const struct
	{
		double seconds;
		int64_t ms;
	} cases[] = {
		{0, 0},
		{42.5, 42500},
		{1.0009, 1000},
		{-1.0009, -1000},
		{1e300, INT64_MAX},
		{-1e300, INT64_MIN},
		{inf, INT64_MAX},
		{-inf, INT64_MIN},
		{std::nan(""), 0},
		{9223372036854774.0, 9223372036854773760}, // just below 2^63 ms: converted
		{9223372036854775.808, INT64_MAX},         // 2^63 ms: beyond the range
	};
	for (const auto &c : cases)
		EXPECT_EQ(secondsToMilliseconds(c.seconds), c.ms) << c.seconds;
}
