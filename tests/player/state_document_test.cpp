/*
 * Pins the exact JSON text that stateJson() gives for a player, and the escaping it needs. A test
 * sets up a MusicServer, in some cases with tracks, moves it with calls such as next, seek or
 * setProgress, then compares the whole document or searches it for a fragment. Both ways fix key
 * order and spacing, so a reordered key fails here even though the JSON would mean the same. The
 * last test checks jsonEscape by itself.
 */
#include "player/json_escape.h"
#include "support/tracks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(StateDocument, NewPlayer)
{
	MusicServer player;
	// With nothing loaded, -1 stands for no index and no pending seek, and track is null instead
	// of an object with empty fields.
	EXPECT_EQ(player.stateJson(),
		  "{\"playing\":false,\"shuffle\":true,\"loop\":true,\"stopped\":true,\"position\":0,"
		  "\"duration\":0,\"seekTo\":-1,\"index\":-1,\"queueLength\":0,\"track\":null}");
}

TEST(StateDocument, PlayingAlbumTrackWithCover)
{
	MusicServer player;
	player.setShuffle(false);
	std::vector<Track> tracks = makeTracks(12);
	Track &t = tracks[3];
	t.path = "D:\\Albums\\Coastline\\Night Drive.mp3";
	t.id = "RDpcQWxidW1zXENvYXN0bGluZVxOaWdodCBEcml2ZS5tcDM";
	t.title = "Night Drive";
	t.album = "Coastline";
	t.coverPath = "D:\\Albums\\Coastline\\cover.jpg";
	t.single = false;
	std::string message;
	ASSERT_TRUE(installLibrary(player, tracks, message));
	// Shuffle is off, so three steps from the first track reach index 3, the track filled in
	// above. With the default shuffle the index could not be foretold.
	player.next();
	player.next();
	player.next();
	player.setProgress(83.456789, 215.04);
	// Audio and cover are addressed by the track's id; neither file path shows up in the document.
	EXPECT_EQ(player.stateJson(),
		  "{\"playing\":true,\"shuffle\":false,\"loop\":true,\"stopped\":false,\"position\":83.4568,"
		  "\"duration\":215.04,\"seekTo\":-1,\"index\":3,\"queueLength\":12,\"track\":{\"id\":"
		  "\"RDpcQWxidW1zXENvYXN0bGluZVxOaWdodCBEcml2ZS5tcDM\",\"title\":\"Night Drive\",\"album\":"
		  "\"Coastline\",\"artist\":null,\"kind\":\"album\",\"audioUrl\":\"/media/"
		  "RDpcQWxidW1zXENvYXN0bGluZVxOaWdodCBEcml2ZS5tcDM\",\"coverUrl\":\"/cover/"
		  "RDpcQWxidW1zXENvYXN0bGluZVxOaWdodCBEcml2ZS5tcDM\"}}");
}

TEST(StateDocument, SingleWithoutCoverOrAlbumAndEscapedTitle)
{
	MusicServer player;
	std::vector<Track> tracks = makeTracks(1);
	tracks[0].title = std::string("a\"b\\c\td\x01") + "\xe5\xa4\x9c"; // quote, backslash, tab, 0x01, Japanese
	tracks[0].artist = "Ann";
	std::string message;
	ASSERT_TRUE(installLibrary(player, tracks, message));
	const std::string json = player.stateJson();
	// The Japanese character stays as raw UTF-8 bytes; only the quote, the backslash and the
	// control characters are escaped.
	EXPECT_NE(json.find("\"title\":\"a\\\"b\\\\c\\td\\u0001\xe5\xa4\x9c\",\"album\":null,\"artist\":\"Ann\","
			    "\"kind\":\"single\",\"audioUrl\":\"/media/t0\",\"coverUrl\":null}}"),
		  std::string::npos)
		<< json;
}

TEST(StateDocument, EmptyTitleIsAnEmptyString)
{
	MusicServer player;
	std::vector<Track> tracks = makeTracks(1);
	tracks[0].title.clear();
	std::string message;
	installLibrary(player, tracks, message);
	// An empty title stays a string, while an empty album becomes null.
	EXPECT_NE(player.stateJson().find("\"title\":\"\",\"album\":null"), std::string::npos);
}

TEST(StateDocument, NumberFormat)
{
	// Numbers keep six significant digits and drop trailing zeros: 83.456789 gives 83.4568 and
	// 59.9999999 rounds up to 60. Exponents begin at a million (1234567 gives 1.23457e+06) and
	// below 0.0001, which itself is still written plainly.
	const struct
	{
		double value;
		const char *text;
	} cases[] = {
		{0.0, "0"},           {83.456789, "83.4568"},
		{215.04, "215.04"},   {1234567, "1.23457e+06"},
		{0.00001, "1e-05"},   {59.9999999, "60"},
		{3725.5, "3725.5"},   {0.0001, "0.0001"},
		{999999.4, "999999"}, {30, "30"},
		{1e21, "1e+21"},      {2.5e-7, "2.5e-07"},
	};
	for (const auto &c : cases) {
		MusicServer player;
		player.setProgress(c.value, -1);
		const std::string json = player.stateJson();
		// The comma after the number matters: without it, "30" would also be found in 30.5.
		EXPECT_NE(json.find(std::string("\"position\":") + c.text + ","), std::string::npos)
			<< c.value << " gave " << json;
	}
}

TEST(StateDocument, SeekToShowsPendingSeek)
{
	MusicServer player;
	loadTracks(player, 2);
	player.seek(30);
	// A seek shows at once in position as well as in seekTo, before any progress is reported.
	EXPECT_NE(player.stateJson().find("\"position\":30,\"duration\":0,\"seekTo\":30,"), std::string::npos);
}

TEST(StateDocument, NonFiniteNumbersNeverReachTheDocument)
{
	const double inf = std::numeric_limits<double>::infinity();
	const double nan = std::numeric_limits<double>::quiet_NaN();
	MusicServer player;
	loadTracks(player, 2);
	// Finite values first, so that the checks below can tell an ignored call from one that reset
	// the fields.
	player.setProgress(12, 100);
	player.seek(inf);
	player.seek(nan);
	player.seek(-inf);
	player.setProgress(inf, nan);
	player.reportProgress(nan, inf, false);
	const StateSnapshot snap = player.snapshot();
	EXPECT_EQ(snap.position, 12);
	EXPECT_EQ(snap.duration, 100);
	EXPECT_EQ(snap.seekTo, -1);
	EXPECT_TRUE(snap.stopped) << "an ignored seek must not unstop the player";
	const std::string json = player.stateJson();
	// JSON has no notation for infinity or NaN, so one such word would make the document
	// unparsable.
	EXPECT_EQ(json.find("inf"), std::string::npos) << json;
	EXPECT_EQ(json.find("nan"), std::string::npos) << json;
}

TEST(JsonEscape, Bytes)
{
	const struct
	{
		// Strings with a length, not char pointers: the NUL case would otherwise arrive empty.
		std::string in;
		std::string out;
	} cases[] = {
		{"plain", "plain"},
		{"\"", "\\\""},
		{"\\", "\\\\"},
		{"\n\r\t", "\\n\\r\\t"},
		{std::string(1, '\x01'), "\\u0001"},
		{"\x1f", "\\u001f"},
		{"\b\f", "\\u0008\\u000c"},
		{std::string(1, '\0'), "\\u0000"},
		{"a/b", "a/b"},
		{"\x7f", "\x7f"},
		{"\xc3\xa4\xe6\x97\xa5", "\xc3\xa4\xe6\x97\xa5"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(jsonEscape(c.in), c.out) << c.in;
}
