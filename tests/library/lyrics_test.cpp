/*
 * Checks how lyrics text becomes timed lines and which source wins when a track has more than one.
 * The first tests feed strings straight to parseLrc; the last one writes audio, tags and .lrc
 * files into a temporary folder and goes through readLyrics. Both results are flattened by
 * describe into one string, so a single literal covers the kind, the order, the times and the
 * texts.
 */
#include "library/lyrics.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

using fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

// Joins the lines with " |" and puts times in only for synced lyrics, so {1.0, "One"} gives
// "synced |1.00 One". An empty text still leaves its separator: a synced pause ends in "4.00 "
// with the space.
std::string describe(const Lyrics &l)
{
	std::string out = l.synced ? "synced" : "unsynced";
	for (const LyricLine &line : l.lines) {
		char time[32];
		std::snprintf(time, sizeof time, "%.2f", line.time);
		out += l.synced ? std::string(" |") + time + " " + line.text : " |" + line.text;
	}
	return out;
}

// The extension of path picks the container ffmpeg writes. metadata goes into the shell command as
// it is, so callers quote its values themselves.
void makeTone(const fs::path &path, const std::string &metadata = "")
{
	fs::create_directories(path.parent_path());
	fixtures::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 " + metadata + " '" +
		      fixtures::shellPath(path) + "'");
}

// Lyrics frames as tag editors write them (ffmpeg writes neither).
void addId3v2(const fs::path &path, TagLib::ID3v2::Frame *frame)
{
	// The tag takes ownership of frame, so callers pass one made with new and don't delete it.
	// ID3v2Tag(true) creates the tag when the file has none. A failed ASSERT leaves only this
	// helper; the calling test carries on.
	TagLib::MPEG::File file(path.c_str());
	file.ID3v2Tag(true)->addFrame(frame);
	ASSERT_TRUE(file.save());
}

TagLib::ID3v2::Frame *unsynced(const char *text)
{
	// The encoding given here is the one the frame is stored in; the one on the String below says
	// how the bytes of text are decoded.
	auto *frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
	frame->setText(TagLib::String(text, TagLib::String::UTF8));
	return frame;
}

// Null becomes "none", which keeps "no lyrics found" apart from lyrics without lines, shown as
// "unsynced".
std::string describe(const std::shared_ptr<const Lyrics> &l)
{
	return l ? describe(*l) : "none";
}

} // namespace

TEST(Lyrics, LrcText)
{
	// Times are minutes times 60 plus seconds, so [1:02] is 62.00. The fraction follows its digit
	// count: .5, :25 and .250 give 0.50, 0.25 and 0.25. With an offset of +500, 2.00 becomes 1.50,
	// while 0.20 would fall to -0.30 and is held at 0. Once a text has stamps, a line without a
	// valid one, such as [xx:10]e, is dropped.
	const struct
	{
		const char *name, *lrc, *expected;
	} cases[] = {
		{"stamps in time order", "[00:12.34]Two\n[00:01.00]One\n", "synced |1.00 One |12.34 Two"},
		{"several stamps on a line", "[00:01.00][00:30.50]Chorus\n[00:10]Verse",
		 "synced |1.00 Chorus |10.00 Verse |30.50 Chorus"},
		{"stamp forms", "[1:02]a\n[01:03.5]b\n[01:04:25]c\n[01:05.250]d\n[xx:10]e",
		 "synced |62.00 a |63.50 b |64.25 c |65.25 d"},
		{"metadata left out, offset applied (positive: earlier)",
		 "[ar:Someone]\n[ti:Song]\n[offset:+500]\n[00:02.00]Hello\n[00:00.20]Early",
		 "synced |0.00 Early |1.50 Hello"},
		{"negative offset", "[offset:-1000]\n[00:02.00]Late", "synced |3.00 Late"},
		{"word stamps are part of their line", "[00:05.00]<00:05.00>Some <00:05.50>words <00:06.00>here",
		 "synced |5.00 Some words here"},
		{"an empty stamped line is a pause", "[00:01.00]Sung\n[00:04.00]\n", "synced |1.00 Sung |4.00 "},
		{"CRLF and a text bracket", "[00:01.00][Chorus] la\r\n[00:02.00]la\r\n",
		 "synced |1.00 [Chorus] la |2.00 la"},
		{"no stamps: unsynced, inner blank lines kept", "\nFirst line\n\nSecond line\n\n",
		 "unsynced |First line | |Second line"},
		{"nothing", "", "unsynced"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(describe(parseLrc(c.lrc)), c.expected) << c.name;
}

TEST(Lyrics, LineAtFollowsTheClock)
{
	// b and c share 2.00, and the later index, 2, is the answer from that moment on. Before the
	// first stamp the answer is -1; after the last one it stays on the last line.
	const Lyrics l = parseLrc("[00:01.00]a\n[00:02.00]b\n[00:02.00]c\n[00:05.00]d");
	const std::pair<double, int> cases[] = {{0.0, -1}, {0.99, -1}, {1.0, 0}, {1.5, 0}, {2.0, 2}, {4.9, 2}, {60, 3}};
	for (const auto &[at, line] : cases)
		EXPECT_EQ(l.lineAt(at), line) << at;
	EXPECT_EQ(parseLrc("plain").lineAt(10), -1) << "unsynced lyrics have no current line";
}

TEST(Lyrics, HostileTextIsCapped)
{
	std::string many;
	// The exact match with the cap holds only while kMaxLyricLines is at most 20000; raising it
	// further needs more lines here.
	for (int i = 0; i < 20000; i++)
		many += "[00:01.00]x\n";
	EXPECT_EQ(parseLrc(many).lines.size(), kMaxLyricLines);
	const Lyrics longLine = parseLrc("[00:01.00]" + std::string(100000, 'a'));
	// Stops the test before lines[0] would index an empty list.
	ASSERT_EQ(longLine.lines.size(), 1u);
	EXPECT_EQ(longLine.lines[0].text.size(), kMaxLyricLineBytes);
	const Lyrics bad = parseLrc("[00:01.00]\xff\xfe ok");
	ASSERT_EQ(bad.lines.size(), 1u);
	EXPECT_EQ(bad.lines[0].text.find('\xff'), std::string::npos) << "invalid UTF-8 replaced";
}

// Where a track's lyrics come from, first found wins: an .lrc beside it (UTF-8, UTF-16 or Latin-1), then
// synced lyrics in its tags, then unsynced ones of each kind of tag.
TEST(Lyrics, ReadFromTheFileBesideOrTheTags)
{
	TempDir dir;
	const fs::path beside = dir / "a/Song.mp3";
	// The tag is read first, while no .lrc exists; adding the .lrc afterwards shows that it takes
	// over from a tag that is still there.
	makeTone(beside);
	addId3v2(beside, unsynced("From the tag"));
	EXPECT_EQ(describe(readLyrics(fixtures::u8(beside))), "unsynced |From the tag") << "USLT";
	fixtures::writeText(dir / "a/Song.lrc", "[00:01.00]From the file");
	EXPECT_EQ(describe(readLyrics(fixtures::u8(beside))), "synced |1.00 From the file") << "the .lrc first";

	// Little-endian UTF-16 with its byte order mark, spelling [00:01] and an e acute. The length
	// 18 is given because the text holds NUL bytes, and the literal is split so that a digit after
	// \0 isn't taken into the octal escape.
	fixtures::writeText(dir / "b/Caf\xc3\xa9.lrc", std::string("\xFF\xFE[\0"
								   "0\0"
								   "0\0:\0"
								   "0\0"
								   "1\0]\0\xe9\0",
								   18));
	makeTone(dir / "b/Caf\xc3\xa9.flac");
	EXPECT_EQ(describe(readLyrics(fixtures::u8(dir / "b/Caf\xc3\xa9.flac"))), "synced |1.00 \xc3\xa9") << "UTF-16";
	// A lone \xe9 at the end is not complete UTF-8, so the text is read as Latin-1 and comes back
	// as the two bytes \xc3\xa9.
	fixtures::writeText(dir / "c/Old.lrc", "[00:02.00]Ol\xe9");
	makeTone(dir / "c/Old.ogg");
	EXPECT_EQ(describe(readLyrics(fixtures::u8(dir / "c/Old.ogg"))), "synced |2.00 Ol\xc3\xa9") << "Latin-1";

	// Stamps inside a plain text tag count too: the value is parsed like an .lrc and comes out
	// synced.
	makeTone(dir / "d/Vorbis.flac", "-metadata LYRICS='[00:03.00]Stamped in a tag'");
	EXPECT_EQ(describe(readLyrics(fixtures::u8(dir / "d/Vorbis.flac"))), "synced |3.00 Stamped in a tag");
	makeTone(dir / "d/Unsynced.flac", "-metadata UNSYNCEDLYRICS='Plain words'");
	EXPECT_EQ(describe(readLyrics(fixtures::u8(dir / "d/Unsynced.flac"))), "unsynced |Plain words");
	makeTone(dir / "d/Apple.m4a", "-metadata lyrics='In an MP4'");
	EXPECT_EQ(describe(readLyrics(fixtures::u8(dir / "d/Apple.m4a"))), "unsynced |In an MP4");

	// SYLT: it wins over the USLT of the same tag.
	const fs::path sylt = dir / "e/Synced.mp3";
	makeTone(sylt);
	addId3v2(sylt, unsynced("Unsynced words"));
	auto *frame = new TagLib::ID3v2::SynchronizedLyricsFrame(TagLib::String::UTF8);
	frame->setTimestampFormat(TagLib::ID3v2::SynchronizedLyricsFrame::AbsoluteMilliseconds);
	// The entries are added out of order and one starts with a newline; the result must be sorted,
	// in seconds (500 ms is 0.50) and without that newline.
	TagLib::ID3v2::SynchronizedLyricsFrame::SynchedTextList text;
	text.append({2500, TagLib::String("second", TagLib::String::UTF8)});
	text.append({500, TagLib::String("\nfirst", TagLib::String::UTF8)});
	frame->setSynchedText(text);
	addId3v2(sylt, frame);
	EXPECT_EQ(describe(readLyrics(fixtures::u8(sylt))), "synced |0.50 first |2.50 second");

	makeTone(dir / "f/None.mp3");
	EXPECT_EQ(readLyrics(fixtures::u8(dir / "f/None.mp3")), nullptr);
	EXPECT_EQ(readLyrics(fixtures::u8(dir / "f/Missing.mp3")), nullptr);
	// One byte over the limit. The text is refused whole rather than cut, and the track made next
	// has no lyrics tag to fall back on.
	fixtures::writeText(dir / "f/Huge.lrc", std::string(kMaxLyricsBytes + 1, 'x'));
	makeTone(dir / "f/Huge.mp3");
	EXPECT_EQ(readLyrics(fixtures::u8(dir / "f/Huge.mp3")), nullptr) << "an oversized file is no lyrics";
}
