/*
 * Covers what is derived from a track's path and tags: its id, title, artist and cover, whether
 * its name counts as audio, and the conversion between UTF-8 and native paths. The pure string
 * functions run through tables of cases, while those that touch the disk get files built in a
 * temporary folder and take their paths as UTF-8 through fixtures::u8. The last test sends a long
 * path through MusicServer, from setPlaylist to the snapshot, where title, path and artist must
 * arrive together.
 */
#include "player/track_path.h"
#include "library/audio_files.h"
#include "library/track_metadata.h"
#include "support/library_reads.h"
#include "support/fixtures.h"
#include "support/tracks.h"

#include <gtest/gtest.h>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

using fixtures::TempDir;

// Ids are base64 with - and _ in place of + and /, and no = padding. The bytes fb ff split into
// the six-bit values 62, 63 and 60, which gives "-_8". Bytes that aren't valid UTF-8 are encoded
// like any others.
TEST(TrackId, Examples)
{
	const struct
	{
		std::string path;
		std::string id;
	} cases[] = {
		{"", ""},
		{"abc", "YWJj"},
		{"ab", "YWI"},
		{"a", "YQ"},
		{"abcd", "YWJjZA"},
		{"abcde", "YWJjZGU"},
		{"C:\\Tunes\\Hi~.mp3", "QzpcVHVuZXNcSGl-Lm1wMw"},
		{"D:\\Albums\\Coastline\\Night Drive.mp3", "RDpcQWxidW1zXENvYXN0bGluZVxOaWdodCBEcml2ZS5tcDM"},
		{"\xff\xfe\xfd", "__79"},
		{"\xfb\xff", "-_8"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(encodeTrackId(c.path), c.id) << c.path;
}

TEST(TrackId, LengthsAndAlphabet)
{
	for (size_t n = 0; n < 40; n++) {
		std::string path;
		for (size_t i = 0; i < n; i++)
			path += static_cast<char>(0xf0 + i % 16); // bytes that would give + and / in plain base64
		const std::string id = encodeTrackId(path);
		// This is 4n/3 rounded up, the length without padding: 1 byte gives 2 characters, 2 give 3
		// and 3 give 4.
		EXPECT_EQ(id.size(), (4 * n + 2) / 3) << n;
		EXPECT_EQ(id.find_first_of("=+/"), std::string::npos) << id;
	}
	// Paths that differ only in case keep separate ids, and the same path gives the same id each
	// time.
	EXPECT_NE(encodeTrackId("/a/Song.mp3"), encodeTrackId("/a/song.mp3"));
	EXPECT_EQ(encodeTrackId("/a/Song.mp3"), encodeTrackId("/a/Song.mp3"));
}

// Only what follows the last dot of the file name is cut. A dot that starts the name doesn't
// count, so .mp3 stays whole, and neither does one in a folder, as in /m.d/noext. Both slash and
// backslash end a folder, and spaces are kept.
TEST(Title, FromPath)
{
	const struct
	{
		const char *path;
		const char *title;
	} cases[] = {
		{"/m/My.Song.flac", "My.Song"},
		{"/m/Intro.MP3", "Intro"},
		{"/m/Live.At.Home.ogg", "Live.At.Home"},
		{"/m/.hidden.mp3", ".hidden"},
		{"/m/.mp3", ".mp3"},
		{"/m/song", "song"},
		{"/m/song.", "song"},
		{"C:\\m\\x y.wav", "x y"},
		{"plain.opus", "plain"},
		{"/m/ spaced .mp3", " spaced "},
		{"/m.d/noext", "noext"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(titleFromPath(c.path), c.title) << c.path;
}

// The last extension decides, in any case, and it needs a name before it: .hidden.mp3 is audio, a
// bare .mp3 is not. A trailing space makes it another extension.
TEST(AudioFileName, Extensions)
{
	const struct
	{
		const char *name;
		bool audio;
	} cases[] = {
		{"a.mp3", true},     {"a.flac", true},      {"a.m4a", true},        {"a.aac", true},
		{"a.wav", true},     {"a.ogg", true},       {"a.opus", true},       {"Song.MP3", true},
		{"x.Flac", true},    {".hidden.mp3", true}, {".mp3", false},        {"song.", false},
		{"song", false},     {"a.mp4", false},      {"a.mp3.txt", false},   {"a.webm", false},
		{"/d.mp3/x", false}, {"a.MP3 ", false},     {"C:\\x\\y.ogg", true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(isAudioFileName(c.name), c.audio) << c.name;
}

TEST(Artist, EveryAcceptedExtensionIsReadAndTrimmed)
{
	TempDir dir;
	// Runs over the real list, so an extension added there is tested at once, provided
	// fixtures::makeAudio can write that format. The entries carry their own dot.
	for (const char *ext : audioExtensions) {
		const auto path = dir / (std::string("song") + ext);
		fixtures::makeAudio(path);
		EXPECT_EQ(readArtist(fixtures::u8(path)), fixtures::kArtist) << ext;
	}
}

// Each failure gives an empty string: a wrong format behind an accepted extension, a text file, a
// missing file, an empty path and a folder.
TEST(Artist, FailuresGiveEmpty)
{
	TempDir dir;
	fixtures::writeText(dir / "fake.mp3", "not audio at all");
	fixtures::writeText(dir / "notes.txt", "hello");
	EXPECT_EQ(readArtist(fixtures::u8(dir / "fake.mp3")), "");
	EXPECT_EQ(readArtist(fixtures::u8(dir / "notes.txt")), "");
	EXPECT_EQ(readArtist(fixtures::u8(dir / "missing.flac")), "");
	EXPECT_EQ(readArtist(""), "");
	EXPECT_EQ(readArtist(fixtures::u8(dir.path())), "");
}

namespace {

void setArtists(const std::filesystem::path &path, const TagLib::StringList &artists)
{
	TagLib::FileRef file(path.c_str());
	ASSERT_FALSE(file.isNull());
	// properties() returns a copy, so the change reaches the file only through setProperties and
	// then save.
	TagLib::PropertyMap map = file.file()->properties();
	map.replace("ARTIST", artists);
	file.file()->setProperties(map);
	ASSERT_TRUE(file.save());
}

} // namespace

TEST(Artist, SeveralArtistsAreJoinedAndBlankOnesAreEmpty)
{
	TempDir dir;
	const auto flac = dir / "duet.flac";
	const auto mp3 = dir / "duet.mp3";
	fixtures::makeAudio(flac);
	fixtures::makeAudio(mp3);
	TagLib::StringList two;
	two.append("First");
	// TagLib takes a plain char string as Latin-1, so the encoding must be named here or the two
	// bytes of the umlaut would become two characters.
	two.append(TagLib::String("Zweite \xc3\x84", TagLib::String::UTF8));
	setArtists(flac, two);
	setArtists(mp3, two);
	EXPECT_EQ(readArtist(fixtures::u8(flac)), "First, Zweite \xc3\x84");
	EXPECT_EQ(readArtist(fixtures::u8(mp3)), "First, Zweite \xc3\x84");

	const auto blank = dir / "blank.ogg";
	fixtures::makeAudio(blank);
	// A list with one value made of spaces, which is not the same as having no artist at all.
	setArtists(blank, TagLib::StringList("   "));
	EXPECT_EQ(readArtist(fixtures::u8(blank)), "");
}

// Where names ignore case (Windows), the probe for each name in priority order finds any case of it and
// names it as the list spells it; elsewhere other cases are found by the listing, spelled as listed.
TEST(Cover, PriorityAndCase)
{
#ifdef _WIN32
	const bool ignoreCase = true;
#else
	const bool ignoreCase = false;
#endif
	// The two expected names differ when case decides. With COVER.PNG and cover.webp, the exact
	// probes find only cover.webp where case matters; where it doesn't, the probe for cover.png
	// comes first and already matches COVER.PNG.
	const struct
	{
		const char *name;
		std::vector<std::string> files;
		std::vector<std::string> folders;
		const char *cover;           // file name expected, or "" for none
		const char *coverIgnoreCase; // the same where names ignore case
	} cases[] = {
		{"png beats jpg", {"cover.jpg", "cover.png"}, {}, "cover.png", "cover.png"},
		{"jpeg beats webp", {"cover.webp", "cover.jpeg"}, {}, "cover.jpeg", "cover.jpeg"},
		{"a folder named cover.png is no cover", {"cover.webp"}, {"cover.png"}, "cover.webp", "cover.webp"},
		{"upper case found by listing", {"COVER.WEBP"}, {}, "COVER.WEBP", "cover.webp"},
		{"mixed case found by listing", {"Cover.Jpg"}, {}, "Cover.Jpg", "cover.jpg"},
		{"exact name beats other case", {"COVER.PNG", "cover.webp"}, {}, "cover.webp", "cover.png"},
		{"other names are no cover", {"folder.gif", "cover.gif", "cover.png.bak", "back.jpg"}, {}, "", ""},
		{"folder.jpg when there is no cover.*", {"folder.jpg", "album.png"}, {}, "folder.jpg", "folder.jpg"},
		{"any cover.* beats folder.jpg", {"folder.jpg", "COVER.WEBP"}, {}, "COVER.WEBP", "cover.webp"},
		{"front before album, jpg before png",
		 {"album.jpg", "front.png", "front.jpg"},
		 {},
		 "front.jpg",
		 "front.jpg"},
		{"album.webp, any case", {"Album.WebP"}, {}, "Album.WebP", "album.webp"},
		{"nothing", {}, {}, "", ""},
	};
	for (const auto &c : cases) {
		// A new folder for each case, so files of an earlier one can't be found.
		TempDir dir;
		for (const auto &f : c.files)
			fixtures::writeText(dir / f, "img");
		for (const auto &f : c.folders)
			std::filesystem::create_directories(dir / f);
		const std::string name = ignoreCase ? c.coverIgnoreCase : c.cover;
		// No cover must give an empty string, not the path of the folder, which joining an empty
		// name would produce.
		const std::string expected = name.empty() ? "" : fixtures::u8(dir / name);
		EXPECT_EQ(findCover(fixtures::u8(dir.path())), expected) << c.name;
		// A folder that ends in a separator gets none added.
		const std::string withSlash = fixtures::u8(dir.path()) + "/";
		EXPECT_EQ(findCover(withSlash), name.empty() ? "" : withSlash + name)
			<< c.name << " (trailing separator)";
	}
}

// Text crosses to the platform's paths and back unchanged: UTF-8 here, UTF-16 on Windows.
TEST(PathText, ConvertsBothWaysAndFailsEmpty)
{
	// The samples hold characters of one, two, three and four UTF-8 bytes; the four-byte one needs
	// a surrogate pair in UTF-16. The run of 300 is longer than the classic 260-character path
	// limit, so a buffer of that size would show up here.
	for (const std::string &text :
	     {std::string("plain"), std::string("Caf\xc3\xa9 \xe5\xa4\x9c\xe3\x81\xae\xe6\x9b\xb2"),
	      std::string("\xf0\x9f\x8e\xb5 four bytes"), std::string(300, 'x'), std::string("C:\\Tunes\\Hi~.mp3")}) {
		EXPECT_EQ(wideToUtf8(utf8ToWide(text)), text);
		EXPECT_EQ(pathToUtf8(pathFromUtf8(text)), text);
	}
	EXPECT_TRUE(utf8ToWide("").empty());
	EXPECT_TRUE(wideToUtf8(NativeString()).empty());
#ifdef _WIN32
	// The 14 units are 5 letters, the NUL, 7 more characters and the literal's own terminator. The
	// conversion stops at the first NUL, which leaves 5 bytes.
	EXPECT_EQ(wideToUtf8(std::wstring(L"up to\0the NUL", 14)), "up to");
#endif
}

// Names of 200 bytes in folders nested past the old 260-character limit of Windows paths.
TEST(PathText, LongPathsAndNames)
{
	TempDir dir;
	std::string relative;
	// Four folders of 60 letters with their separators make 244 bytes. The name adds 192 for the
	// title and 5 for .flac, so the relative part alone is 441 bytes, while each single name stays
	// below the usual limit of 255.
	for (int level = 0; level < 4; level++)
		relative += std::string(60, static_cast<char>('a' + level)) + "/";
	// Ends in a two-byte character, so a title cut short by even one byte would fail the
	// comparison.
	const std::string title = std::string(190, 'T') + "\xc3\xa9";
	fixtures::makeAudio(dir / (relative + title + ".flac"));
	MusicServer player;
	std::string message;
	ASSERT_TRUE(player.setPlaylist({fixtures::u8(dir.path())}, message)) << message;
	// Taken straight after setPlaylist with no wait, so the first track's title, path and artist
	// must be in place by the time that call returns.
	const StateSnapshot s = player.snapshot();
	EXPECT_EQ(s.track.title, title);
	EXPECT_EQ(s.track.path, fixtures::u8(dir / (relative + title + ".flac")));
	EXPECT_GT(s.track.path.size(), 260u);
	EXPECT_EQ(s.track.artist, fixtures::kArtist);
}
