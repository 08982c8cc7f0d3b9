/*
 * Checks how playlist text is decoded and split into items, how URLs, playlist names and network
 * hosts are told from plain paths, and how playlist files expand during a scan. The text cases
 * pass literals straight to the parsing and path functions and touch no disk. The folder cases
 * build real files in a temporary folder, scan them through one shared helper and compare paths
 * relative to that folder. Those lists are compared as sequences, so order and repeats count as
 * much as content.
 */
#include "library/playlist_file.h"
#include "library/scanner.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

using fixtures::makeAudio;
using fixtures::TempDir;
using fixtures::u8;
using fixtures::writeText;
namespace fs = std::filesystem;

namespace {

struct Scanned
{
	std::vector<std::string> paths; // relative to the test folder, with "/"
	ScanReport report;
};

// Each call has its own cache, cancel flag and progress, so nothing carries over from one scan to
// the next. The relative paths are worked out from the text alone, so root must be spelled the way
// the scanner reports its paths.
Scanned scanEntries(const std::vector<std::string> &entries, const fs::path &root)
{
	TagCache cache;
	std::atomic<bool> cancel{false};
	ScanProgress progress;
	PlaylistScanner scanner(cache, cancel, progress);
	const auto tracks = scanner.scan(entries);
	Scanned out;
	for (size_t i = 0; i < tracks->size(); i++)
		out.paths.push_back(fs::u8path(tracks->path(i)).lexically_relative(root).generic_u8string());
	out.report = scanner.report();
	return out;
}

} // namespace

TEST(PlaylistText, Lines)
{
	const struct
	{
		const char *name;
		const char *extension;
		// A std::string rather than a char pointer, because the UTF-16 cases hold NUL bytes and
		// give their length, 34 and 16. Their literals are split before a digit, since "\0"
		// followed by "3" would be read as one octal escape. In the big endian case the last unit,
		// D800, is half a surrogate pair and becomes U+FFFD.
		std::string bytes;
		std::vector<std::string> items;
	} cases[] = {
		{"extended m3u",
		 ".m3u8",
		 "#EXTM3U\n#EXTINF:123,Artist - Title\na.mp3\n\n# a comment\nb/c.flac\n",
		 {"a.mp3", "b/c.flac"}},
		{"CRLF and spaces", ".m3u", "a.mp3\r\n  b.mp3 \r\n\r\nc.mp3", {"a.mp3", "b.mp3", "c.mp3"}},
		{"lone CR", ".m3u", "a.mp3\rb.mp3\r", {"a.mp3", "b.mp3"}},
		{"byte order mark",
		 ".m3u8",
		 "\xEF\xBB\xBF#EXTM3U\nd\xC3\xA9j\xC3\xA0.mp3\n",
		 {"d\xC3\xA9j\xC3\xA0.mp3"}},
		{"Latin-1 m3u", ".m3u", "caf\xE9.mp3\n", {"caf\xC3\xA9.mp3"}},
		{"UTF-8 m3u stays", ".m3u", "caf\xC3\xA9.mp3\n", {"caf\xC3\xA9.mp3"}},
		{"m3u8 is never Latin-1", ".m3u8", "caf\xE9.mp3\n", {"caf\xE9.mp3"}},
		{"Windows paths", ".m3u", "Album\\01.mp3\nC:\\Music\\02.mp3\n", {"Album\\01.mp3", "C:\\Music\\02.mp3"}},
		{"pls in number order",
		 ".pls",
		 "[playlist]\nFile2=b.mp3\nTitle2=B\nFile1=a.mp3\nLength1=-1\nfile10=j.mp3\nNumberOfEntries=3\nVersion="
		 "2\n",
		 {"a.mp3", "b.mp3", "j.mp3"}},
		{"pls other keys", ".PLS", "[playlist]\nFileX=x.mp3\nFile=y.mp3\nFile3=\n", {}},
		{"empty", ".m3u", "", {}},
		// "café.mp3", "\U0001D11E.mp3" (a surrogate pair) in UTF-16 with a byte order mark: no NUL may cut
		// an item short.
		{"UTF-16 little endian",
		 ".m3u",
		 std::string("\xFF\xFE"
			     "c\0a\0f\0\xE9\0.\0m\0p\0"
			     "3\0\r\0\n\0"
			     "4\xD8\x1E\xDD.\0m\0p\0"
			     "3\0",
			     34),
		 {"caf\xC3\xA9.mp3", "\xF0\x9D\x84\x9E.mp3"}},
		{"UTF-16 big endian",
		 ".m3u8",
		 std::string("\xFE\xFF\0a\0.\0m\0p\0"
			     "3\0\n\xD8\x00",
			     16),
		 {"a.mp3", "\xEF\xBF\xBD"}},
	};
	for (const auto &c : cases)
		EXPECT_EQ(parsePlaylistText(c.bytes, c.extension), c.items) << c.name;
}

TEST(PlaylistText, UrlsAndNames)
{
	// A scheme starts with a letter and may go on with digits, plus, minus and dot.
	for (const char *url :
	     {"http://host/a.mp3", "https://h/x", "file:///music/a.mp3", "rtmp://s/live", "x-y+z.1://q"})
		EXPECT_TRUE(isPlaylistUrl(url)) << url;
	// One letter before the colon is a drive, a leading digit is no scheme, and a slash before the
	// scheme makes it a path.
	for (const char *path : {"/music/a.mp3", "a.mp3", "C:\\a.mp3", "C://a.mp3", "1http://x", "dir/http://x", ""})
		EXPECT_FALSE(isPlaylistUrl(path)) << path;
	// Case is ignored and only the last extension counts; ".m3u" alone is a name without an
	// extension.
	for (const char *name : {"a.m3u", "A.M3U8", "list.pls", "/x/y.Pls"})
		EXPECT_TRUE(isPlaylistFileName(name)) << name;
	for (const char *name : {"a.m3u.txt", "m3u", ".m3u", "a.mp3"})
		EXPECT_FALSE(isPlaylistFileName(name)) << name;
}

// Playlist files in real folders, scanned as entries: each item is taken where the file names it, in
// the file's order, by the scan's own rules.
TEST(PlaylistFiles, ItemsAreExpandedInPlace)
{
	TempDir dir;
	for (const char *file : {"songs/a.mp3", "songs/b.flac", "songs/c.ogg", "songs/d.opus", "songs/e.mp3",
				 "Album/x.wav", "Album/y.wav", "Album/cover-less/z.mp3", "songs/caf\xC3\xA9.mp3"})
		makeAudio(dir / file);
	// Relative items start from the folder of the playlist file, so "../songs/a.mp3" in lists/
	// means songs/a.mp3. Backslashes work as separators on every system.
	writeText(dir / "lists/main.m3u8", "#EXTM3U\n"
					   "#EXTINF:1,relative\n../songs/a.mp3\n" +
						   u8(dir / "songs/b.flac") + "\n" +
						   "..\\songs\\c.ogg\n"
						   "http://radio.example/stream.mp3\n"
						   "nope.mp3\n"
						   "../Album\n"
						   "sub/inner.m3u\n"
						   "../lists/../songs/./e.mp3\n");
	// The second line leads back to the outer file, the third names nothing, and the fourth is
	// Latin-1, which an .m3u may be.
	writeText(dir / "lists/sub/inner.m3u",
		  "../../songs/d.opus\n../main.m3u8\nmissing/too.flac\n../../songs/caf\xE9.mp3\n");

	const Scanned s = scanEntries({u8(dir / "lists/main.m3u8"), u8(dir / "songs/e.mp3")}, dir.path());
	EXPECT_EQ(s.paths,
		  (std::vector<std::string>{"songs/a.mp3", "songs/b.flac", "songs/c.ogg", "Album/x.wav", "Album/y.wav",
					    "songs/d.opus", "songs/caf\xC3\xA9.mp3", "songs/e.mp3", "songs/e.mp3"}))
		<< "a loop back into main.m3u8 adds nothing; URLs and missing items are passed over";
	// The two are nope.mp3 and missing/too.flac; neither the URL nor the loop is counted.
	EXPECT_EQ(s.report.playlistMissing, 2u);
	EXPECT_EQ(s.report.trees, std::vector<std::string>{u8(dir / "Album")});
	// Folders stand in the order they are first met, each once, though several items lie in songs.
	EXPECT_EQ(s.report.folders,
		  (std::vector<std::string>{u8(dir / "lists"), u8(dir / "songs"), u8(dir / "lists/sub")}));
}

TEST(PlaylistText, UncHosts)
{
	const struct
	{
		const char *path;
		const char *host;
	} cases[] = {{"\\\\Host\\share\\x.mp3", "host"},
		     {"//host/share/x.mp3", "host"},
		     {"\\\\?\\UNC\\nas\\music\\a.mp3", "nas"},
		     {"\\\\?\\C:\\Music\\a.mp3", ""},
		     {"\\\\.\\pipe\\x", "."},
		     {"C:\\Music\\a.mp3", ""},
		     {"\\Music\\a.mp3", ""},
		     {"/music/a.mp3", ""}};
	for (const auto &c : cases)
		EXPECT_EQ(uncHost(c.path), c.host) << c.path;
	// Two paths without a host count as the same host; the names of hosts are compared without
	// regard to case.
	EXPECT_TRUE(sameHost("C:\\lists\\a.m3u", "C:\\Music\\a.mp3"));
	EXPECT_FALSE(sameHost("C:\\lists\\a.m3u", "\\\\attacker\\share\\a.mp3"));
	EXPECT_TRUE(sameHost("\\\\NAS\\lists\\a.m3u", "\\\\nas\\music\\a.mp3"));
	EXPECT_FALSE(sameHost("\\\\nas\\lists\\a.m3u", "\\\\other\\music\\a.mp3"));
	// Both give the host ".", yet device paths do not match each other.
	EXPECT_FALSE(sameHost("\\\\.\\x\\a.m3u", "\\\\.\\pipe\\a"));
}

// Playlist files that name each other over and over: each is expanded once in a scan, so four files of
// thirty lines add the thirty tracks the last one names, not 810,000.
TEST(PlaylistFiles, EachPlaylistFileIsExpandedOnce)
{
	TempDir dir;
	std::string tracks;
	for (int i = 0; i < 30; i++) {
		makeAudio(dir / ("t" + std::to_string(i) + ".mp3"));
		tracks += "t" + std::to_string(i) + ".mp3\n";
	}
	writeText(dir / "d.m3u", tracks);
	// The first letter is the file written, the second the one its thirty lines name: "ab" fills
	// a.m3u with b.m3u. Expanding each line would give 30 * 30 * 30 * 30 tracks.
	for (const char *pair : {"cd", "bc", "ab"}) {
		std::string lines;
		for (int i = 0; i < 30; i++)
			lines += std::string(1, pair[1]) + ".m3u\n";
		writeText(dir / (std::string(1, pair[0]) + ".m3u"), lines);
	}
	const Scanned s = scanEntries({u8(dir / "a.m3u")}, dir.path());
	EXPECT_EQ(s.paths.size(), 30u);
	// Shows that the thirty come from expanding once, not from a limit cutting the list.
	EXPECT_FALSE(s.report.playlistCapped);
}

TEST(PlaylistFiles, NestedFourDeepAndNoDeeper)
{
	TempDir dir;
	// Each p file names its own track and then the next p file. Levels 5 and 6 exist on disk, so
	// t5 and t6 can be left out only because of the depth.
	for (int level = 1; level <= 6; level++) {
		const std::string n = std::to_string(level);
		makeAudio(dir / ("t" + n + ".mp3"));
		writeText(dir / ("p" + n + ".m3u"), "t" + n + ".mp3\np" + std::to_string(level + 1) + ".m3u\n");
	}
	const Scanned s = scanEntries({u8(dir / "p1.m3u")}, dir.path());
	EXPECT_EQ(s.paths, (std::vector<std::string>{"t1.mp3", "t2.mp3", "t3.mp3", "t4.mp3"}));
}

TEST(PlaylistFiles, APlaylistInAFolderIsNotAnEntry)
{
	TempDir dir;
	makeAudio(dir / "Album/a.mp3");
	makeAudio(dir / "elsewhere/b.mp3");
	// The file named here exists, so its absence from the result shows that the list was not
	// expanded.
	writeText(dir / "Album/list.m3u", "../elsewhere/b.mp3\n");
	const Scanned s = scanEntries({u8(dir / "Album")}, dir.path());
	EXPECT_EQ(s.paths, std::vector<std::string>{"Album/a.mp3"});
}
