#include "library/ffmpeg_audio.h"
#include "library/library_db.h"
#include "library/library_log.h"
#include "library/loader.h"
#include "session/music_server.h"
#include "library/loudness.h"
#include "library/loudness_analyser.h"
#include "library/loudness_gain.h"
#include "library/loudness_tags.h"
#include "library/tag_reader.h"
#include "audio/gain_ramp.h"
#include "support/fixtures.h"
#include "support/loudness_meter.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <taglib/mp4file.h>
#include <taglib/opusfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

using fixtures::TempDir;
using fixtures::u8;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kKinds = {".mp3", ".flac", ".ogg", ".opus", ".m4a", ".wav", ".aac"};

bool canMeasure()
{
	return !fixtures::underWine() && AudioDecoder::available();
}

// Writes ReplayGain tags the way taggers do for the file's kind (R128 for Opus, freeform atoms for M4A).
void tagGains(const fs::path &path, double trackGain, double trackPeak, double albumGain, double albumPeak)
{
	TagLib::FileStream stream(path.c_str());
	const std::string ext = path.extension().string();
	auto file = openTagFile(&stream, ext);
	ASSERT_TRUE(file && file->isValid()) << path;
	auto text = [](double v, const char *unit) {
		char buf[32];
		std::snprintf(buf, sizeof buf, *unit ? "%.2f%s" : "%.6f%s", v, unit);
		return TagLib::String(buf);
	};
	if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file.get())) {
		TagLib::MP4::Tag *tag = mp4->tag();
		tag->setItem("----:com.apple.iTunes:replaygain_track_gain", TagLib::StringList(text(trackGain, " dB")));
		tag->setItem("----:com.apple.iTunes:replaygain_track_peak", TagLib::StringList(text(trackPeak, "")));
		tag->setItem("----:com.apple.iTunes:REPLAYGAIN_ALBUM_GAIN", TagLib::StringList(text(albumGain, " dB")));
		tag->setItem("----:com.apple.iTunes:replaygain_album_peak", TagLib::StringList(text(albumPeak, "")));
	} else if (auto *opus = dynamic_cast<TagLib::Ogg::Opus::File *>(file.get())) {
		// Q7.8 to -23 LUFS: the gain to -18 LUFS less 5 dB.
		opus->tag()->addField("R128_TRACK_GAIN",
				      TagLib::String::number(static_cast<int>(std::lround((trackGain - 5) * 256))));
		opus->tag()->addField("R128_ALBUM_GAIN",
				      TagLib::String::number(static_cast<int>(std::lround((albumGain - 5) * 256))));
	} else {
		TagLib::PropertyMap map = file->properties();
		map.insert("REPLAYGAIN_TRACK_GAIN", TagLib::StringList(text(trackGain, " dB")));
		map.insert("REPLAYGAIN_TRACK_PEAK", TagLib::StringList(text(trackPeak, "")));
		map.insert("REPLAYGAIN_ALBUM_GAIN", TagLib::StringList(text(albumGain, " dB")));
		map.insert("REPLAYGAIN_ALBUM_PEAK", TagLib::StringList(text(albumPeak, "")));
		const TagLib::PropertyMap left = file->setProperties(map);
		ASSERT_TRUE(left.isEmpty()) << path << ": " << left.toString().to8Bit();
	}
	ASSERT_TRUE(file->save()) << path;
}

LoudnessTags readTags(const fs::path &path)
{
	OpenedFile file;
	EXPECT_TRUE(file.open(u8(path)));
	return readLoudnessTags(file, path.extension().string());
}

FileStamp stamp(uint64_t inode, uint64_t size = 100)
{
	FileStamp s;
	s.device = 7;
	s.inode = inode;
	s.size = size;
	s.modified = 1000;
	s.changed = 2000;
	s.valid = true;
	return s;
}

LoudnessFacts measuredFacts(double lufs, double peakDb, double seconds = 60)
{
	LoudnessFacts f;
	f.measured = true;
	f.measure = {lufs, peakDb, seconds};
	return f;
}

// The tags the database holds for this version of a file.
bool findTags(LibraryDb &db, const FileStamp &wanted, TrackTags &tags, int64_t &day)
{
	bool found = false;
	db.forEachTags([&](const FileStamp &s, const TrackTags &t, int64_t seen) {
		if (s == wanted) {
			found = true;
			tags = t;
			day = seen;
		}
	});
	return found;
}

std::vector<std::string> warnings;
void collect(LibraryLogLevel level, const char *message)
{
	if (level == LibraryLogLevel::Warning)
		warnings.push_back(message);
}

} // namespace

// Our measurement (FFmpeg's decoder found at run time, libebur128) against ffmpeg's own ebur128 filter,
// in every kind of file, at three levels.
TEST(Loudness, MeasuresLikeAnIndependentMeterInEveryFormat)
{
	if (!canMeasure())
		GTEST_SKIP() << "no FFmpeg to decode with here";
	TempDir dir;
	for (const std::string &ext : kKinds) {
		for (double volume : {-20.0, 0.0, 8.0}) {
			const fs::path file = dir.path() / ("noise" + std::to_string(static_cast<int>(volume)) + ext);
			meter::makeNoise(file, volume, 4.0);
			const meter::Reading ref = meter::ebur128(file);
			ASSERT_TRUE(std::isfinite(ref.lufs)) << file;
			LoudnessMeasure m;
			std::string error;
			std::atomic<bool> cancel{false};
			ASSERT_TRUE(measureLoudness(u8(file), cancel, m, error)) << file << ": " << error;
			EXPECT_NEAR(m.lufs, ref.lufs, 0.2) << file;
			EXPECT_NEAR(m.peakDb, ref.truePeakDb, 0.5) << file;
			EXPECT_NEAR(m.seconds, 4.0, 0.1) << file;
		}
	}
}

TEST(Loudness, RefusesWhatIsNotAudioAndStopsWhenCancelled)
{
	if (!canMeasure())
		GTEST_SKIP() << "no FFmpeg to decode with here";
	TempDir dir;
	const fs::path text = dir.path() / "not audio.mp3";
	fixtures::writeText(text, std::string(5000, 'x'));
	LoudnessMeasure m;
	std::string error;
	std::atomic<bool> cancel{false};
	EXPECT_FALSE(measureLoudness(u8(text), cancel, m, error));
	EXPECT_FALSE(error.empty());
	EXPECT_FALSE(measureLoudness(u8(dir.path() / "missing.flac"), cancel, m, error));
	EXPECT_FALSE(error.empty());

	const fs::path noise = dir.path() / "noise.flac";
	meter::makeNoise(noise, 0.0, 2.0);
	cancel = true;
	EXPECT_FALSE(measureLoudness(u8(noise), cancel, m, error));
	EXPECT_TRUE(error.empty());
}

// Mono, stereo whose channels differ, and 5.1 whose channels differ (and whose LFE does not count):
// measured as ffmpeg's own meter measures them.
TEST(Loudness, ChannelLayoutsMeasureAsFfmpegsMeter)
{
	if (!canMeasure())
		GTEST_SKIP() << "no FFmpeg to decode with here";
	TempDir dir;
	const std::string noise = "-f lavfi -i anoisesrc=color=pink:amplitude=0.25:seed=7:duration=4";
	const struct
	{
		const char *name;
		std::string filter;
	} cases[] = {
		{"mono.flac", "-ac 1"},
		{"uneven stereo.flac", "-af 'pan=stereo|c0=c0|c1=0.3*c0'"},
		{"5.1.flac", "-filter_complex '[0]asplit=6[a][b][c][d][e][f];[b]volume=-6dB[b2];[c]volume=-3dB[c2];"
			     "[e]volume=-9dB[e2];[a][b2][c2][d][e2][f]join=inputs=6:channel_layout=5.1[o]' -map '[o]'"},
	};
	for (const auto &c : cases) {
		const fs::path file = dir.path() / c.name;
		fixtures::run("ffmpeg -v error -y " + noise + " " + c.filter + " '" + fixtures::shellPath(file) + "'");
		LoudnessMeasure m;
		std::string error;
		std::atomic<bool> cancel{false};
		ASSERT_TRUE(measureLoudness(u8(file), cancel, m, error)) << c.name << ": " << error;
		EXPECT_NEAR(m.lufs, meter::ebur128(file).lufs, 0.2) << c.name;
	}
}

// A WAV whose data ends in part of a block (a cut download): the whole blocks are measured, as ffmpeg's
// own meter measures them.
TEST(Loudness, AWavWithAPartialLastBlockIsMeasured)
{
	if (!canMeasure())
		GTEST_SKIP() << "no FFmpeg to decode with here";
	TempDir dir;
	const fs::path whole = dir.path() / "whole.wav";
	meter::makeNoise(whole, -6, 3);
	std::string bytes;
	{
		std::ifstream in(whole, std::ios::binary);
		bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}
	const size_t data = bytes.find("data");
	ASSERT_NE(data, std::string::npos);
	auto put32 = [&](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++)
			bytes[at + i] = static_cast<char>(v >> (8 * i));
	};
	bytes += std::string("\x01\x02", 2); // half of a 16-bit stereo block
	put32(data + 4, static_cast<uint32_t>(bytes.size() - data - 8));
	put32(4, static_cast<uint32_t>(bytes.size() - 8));
	const fs::path partial = dir.path() / "partial.wav";
	{
		std::ofstream out(partial, std::ios::binary);
		out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	}
	LoudnessMeasure m;
	std::string error;
	std::atomic<bool> cancel{false};
	ASSERT_TRUE(measureLoudness(u8(partial), cancel, m, error)) << error;
	EXPECT_NEAR(m.lufs, meter::ebur128(whole).lufs, 0.2);
}

#ifndef _WIN32
// Files named like audio that are playlists, manifests or lists of other files: the analysis reads the
// audio containers we accept only, through our own handle, and opens nothing they name.
TEST(Loudness, OpensNothingAFileNames)
{
	if (!canMeasure())
		GTEST_SKIP() << "no FFmpeg to decode with here";
	TempDir dir;
	const fs::path tone = dir.path() / "tone.wav";
	meter::makeNoise(tone, -10, 1);
	const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
	ASSERT_EQ(listen(listener, 8), 0);
	socklen_t length = sizeof address;
	getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
	const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
	const fs::path fifo = dir.path() / "fifo.wav";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

	const struct
	{
		const char *name;
		std::string text;
	} cases[] = {
		{"hls.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + url + "/a.ts\n#EXT-X-ENDLIST\n"},
		{"dash.m4a",
		 "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
		 "mediaPresentationDuration=\"PT10S\"><BaseURL>" +
			 url +
			 "/</BaseURL><Period><AdaptationSet "
			 "mimeType=\"audio/mp4\"><Representation id=\"a\" bandwidth=\"1\"><SegmentList><SegmentURL "
			 "media=\"s.m4a\"/></SegmentList></Representation></AdaptationSet></Period></MPD>\n"},
		{"concat.mp3", "ffconcat version 1.0\nfile '" + u8(tone) + "'\nfile '" + u8(tone) + "'\n"},
		{"fifo.flac", "ffconcat version 1.0\nfile '" + u8(fifo) + "'\n"},
	};
	for (const auto &c : cases) {
		const fs::path file = dir.path() / c.name;
		fixtures::writeText(file, c.text);
		LoudnessMeasure m;
		std::string error;
		std::atomic<bool> cancel{false};
		EXPECT_FALSE(measureLoudness(u8(file), cancel, m, error)) << c.name;
	}
	pollfd waiting = {listener, POLLIN, 0};
	EXPECT_EQ(poll(&waiting, 1, 0), 0) << "a connection came in";
	close(listener);
}
#endif

// ReplayGain in every kind's own tag, R128 in Opus (given to -23 LUFS, read to -18).
TEST(LoudnessTags, ReadInEveryFormat)
{
	TempDir dir;
	for (const std::string &ext : kKinds) {
		const fs::path file = dir.path() / ("tagged" + ext);
		fixtures::makeAudio(file);
		EXPECT_FALSE(readTags(file).hasTrackGain) << ext;
		tagGains(file, -7.25, 0.891, -6.5, 0.977);
		const LoudnessTags t = readTags(file);
		ASSERT_TRUE(t.hasTrackGain) << ext;
		ASSERT_TRUE(t.hasAlbumGain) << ext;
		EXPECT_NEAR(t.trackGainDb, -7.25, 0.01) << ext;
		EXPECT_NEAR(t.albumGainDb, -6.5, 0.01) << ext;
		if (ext == ".opus") {
			EXPECT_FALSE(t.hasTrackPeak); // R128 has no peaks
			continue;
		}
		ASSERT_TRUE(t.hasTrackPeak && t.hasAlbumPeak) << ext;
		EXPECT_NEAR(t.trackPeak, 0.891, 0.001) << ext;
		EXPECT_NEAR(t.albumPeak, 0.977, 0.001) << ext;
	}
}

// Gains no real track needs, and peaks far above full scale, are damaged tags: as if not there.
TEST(LoudnessTags, ImplausibleValuesAreIgnored)
{
	TempDir dir;
	for (const std::string &ext : {std::string(".flac"), std::string(".opus"), std::string(".mp3")}) {
		const fs::path file = dir.path() / ("wild" + ext);
		fixtures::makeAudio(file);
		tagGains(file, 60, 1e6, -99, 0.5);
		const LoudnessTags t = readTags(file);
		EXPECT_FALSE(t.hasTrackGain) << ext;
		EXPECT_FALSE(t.hasAlbumGain) << ext;
		EXPECT_FALSE(t.hasTrackPeak) << ext;
		if (ext != ".opus") {
			EXPECT_TRUE(t.hasAlbumPeak) << ext;
		}
	}
}

TEST(LoudnessTags, GainTexts)
{
	struct Case
	{
		const char *text;
		bool ok;
		double value;
	} cases[] = {{"-6.54 dB", true, -6.54},
		     {"+1.20 dB", true, 1.2},
		     {"  0.988", true, 0.988},
		     {"3", true, 3},
		     {"dB", false},
		     {"", false},
		     {"nan", false},
		     {"1e9", false}};
	for (const Case &c : cases) {
		double v = 0;
		EXPECT_EQ(parseGainText(c.text, v), c.ok) << c.text;
		if (c.ok) {
			EXPECT_NEAR(v, c.value, 1e-9) << c.text;
		}
	}
}

TEST(LoudnessGain, ChoosesFromTagsMeasurementsOrTheDefault)
{
	LoudnessFacts tagged;
	tagged.tags.hasTrackGain = tagged.tags.hasTrackPeak = true;
	tagged.tags.trackGainDb = -4;
	tagged.tags.trackPeak = 0.5; // -6 dBFS
	LoudnessFacts loudTagged = tagged;
	loudTagged.tags.trackGainDb = 9;                     // would put the peak at +3
	const LoudnessFacts quiet = measuredFacts(-30, -20); // +12 fits under the ceiling (-8)
	const LoudnessFacts peaky = measuredFacts(-30, -6);  // +12 would reach +6: at most +5
	LoudnessFacts loudAlbum1 = measuredFacts(-30, -4, 100), loudAlbum2 = measuredFacts(-30, -12, 100);
	const LoudnessFacts silent = measuredFacts(-INFINITY, -INFINITY);
	LoudnessFacts album1 = measuredFacts(-20, -10, 100), album2 = measuredFacts(-10, -3, 100);
	LoudnessFacts rgAlbum1 = tagged, rgAlbum2 = tagged;
	rgAlbum1.tags.hasAlbumGain = rgAlbum2.tags.hasAlbumGain = true;
	rgAlbum1.tags.albumGainDb = rgAlbum2.tags.albumGainDb = -5;
	rgAlbum1.tags.hasAlbumPeak = true;
	rgAlbum1.tags.albumPeak = 0.9;

	struct Case
	{
		const char *name;
		LoudnessMode mode;
		const LoudnessFacts *track;
		std::vector<const LoudnessFacts *> album;
		double db;
		GainSource source;
		bool albumGain, limited;
	} cases[] = {
		{"off", LoudnessMode::Off, &quiet, {}, 0, GainSource::Default},
		{"nothing known", LoudnessMode::Track, nullptr, {}, kUnmeasuredGainDb, GainSource::Default},
		{"tags", LoudnessMode::Track, &tagged, {}, -4, GainSource::Tags},
		{"tags, limited", LoudnessMode::Track, &loudTagged, {}, 5.02, GainSource::Tags, false, true},
		{"measured", LoudnessMode::Track, &quiet, {}, 12, GainSource::Measured},
		{"measured, limited", LoudnessMode::Track, &peaky, {}, 5, GainSource::Measured, false, true},
		{"silence", LoudnessMode::Track, &silent, {}, 0, GainSource::Measured},
		// Power mean of -20 and -10 over equal lengths: -12.6 LUFS.
		{"album measured", LoudnessMode::Album, &album1, {&album1, &album2}, -5.40, GainSource::Measured, true},
		{"album measured, limited by its loudest peak",
		 LoudnessMode::Album,
		 &loudAlbum2,
		 {&loudAlbum1, &loudAlbum2},
		 3,
		 GainSource::Measured,
		 true,
		 true},
		{"album, one unknown", LoudnessMode::Album, &album1, {&album1, nullptr}, 2, GainSource::Measured},
		{"album tags", LoudnessMode::Album, &rgAlbum2, {&rgAlbum1, &rgAlbum2}, -5, GainSource::Tags, true},
		{"album tags on one only", LoudnessMode::Album, &rgAlbum1, {&rgAlbum1, &tagged}, -4, GainSource::Tags},
	};
	for (const Case &c : cases) {
		const ChosenGain g = chooseGain(c.mode, c.track, c.album);
		EXPECT_NEAR(g.db, c.db, 0.01) << c.name;
		EXPECT_EQ(g.source, c.source) << c.name;
		EXPECT_EQ(g.album, c.albumGain) << c.name;
		EXPECT_EQ(g.limited, c.limited) << c.name;
	}
	// Album measured without the ceiling: quiet tracks keep their difference.
	LoudnessFacts a = measuredFacts(-30, -25, 50), b = measuredFacts(-24, -19, 50);
	const ChosenGain ga = chooseGain(LoudnessMode::Album, &a, {&a, &b});
	const ChosenGain gb = chooseGain(LoudnessMode::Album, &b, {&a, &b});
	EXPECT_NEAR(ga.db, gb.db, 1e-9);
	EXPECT_NEAR(ga.db, -18 - 10 * std::log10((std::pow(10, -3.0) + std::pow(10, -2.4)) / 2), 0.01);
}

// A gain never jumps: from one target to the next in a straight ramp, wherever the last one stood.
TEST(GainRamp, RampsWithoutJumps)
{
	GainRamp ramp;
	std::vector<float> left(480, 1.0f), right(480, 1.0f);
	float *planes[2] = {left.data(), right.data()};
	ramp.apply(planes, 2, 480, 0.5f, 960);
	EXPECT_FLOAT_EQ(left.front(), 0.5f); // the first target applies at once
	EXPECT_FLOAT_EQ(right.back(), 0.5f);

	// To 1.0 over 960 frames, fed in blocks of 480, turned back to 0.25 halfway.
	std::vector<float> out;
	auto feed = [&](float target, size_t frames) {
		std::vector<float> l(frames, 1.0f), r(frames, 1.0f);
		float *p[2] = {l.data(), r.data()};
		ramp.apply(p, 2, frames, target, 960);
		for (size_t i = 0; i < frames; i++)
			EXPECT_EQ(l[i], r[i]);
		out.insert(out.end(), l.begin(), l.end());
	};
	feed(1.0f, 480);
	EXPECT_NEAR(out.back(), 0.75f, 1e-4);
	feed(0.25f, 300);
	feed(0.25f, 2000);
	float prev = 0.5f, largest = 0;
	for (float v : out) {
		largest = std::max(largest, std::fabs(v - prev));
		prev = v;
	}
	EXPECT_LT(largest, 0.5f / 960 + 1e-4); // never more than one ramp step
	EXPECT_FLOAT_EQ(out.back(), 0.25f);
	EXPECT_FLOAT_EQ(ramp.current(), 0.25f);
}

TEST(LibraryDb, KeepsTagsAndLoudnessAcrossReopensUntilTheFileChanges)
{
	TempDir dir;
	const std::string path = u8(dir.path() / "config" / "library.db");
	{
		LibraryDb db(path);
		db.storeTags({{stamp(1), {"Artist", "Title", "Album"}}}, {});
		db.storeLoudness(stamp(1), "/music/a.flac", measuredFacts(-14.5, -0.7, 201));
		LoudnessFacts rg;
		rg.tags.hasTrackGain = rg.tags.hasTrackPeak = true;
		rg.tags.trackGainDb = -3.5;
		rg.tags.trackPeak = 0.8;
		db.storeLoudness(stamp(2), "/music/b.mp3", rg);
	}
	LibraryDb db(path); // another connection, as after a restart
	TrackTags tags;
	int64_t day = 0;
	ASSERT_TRUE(findTags(db, stamp(1), tags, day));
	EXPECT_EQ(tags.artist, "Artist");
	EXPECT_EQ(tags.title, "Title");
	EXPECT_EQ(tags.album, "Album");
	EXPECT_EQ(day, LibraryDb::today());
	LoudnessFacts f;
	ASSERT_TRUE(db.findLoudness(stamp(1), f)); // writing tags kept the loudness, and the other way round
	EXPECT_TRUE(f.measured);
	EXPECT_DOUBLE_EQ(f.measure.lufs, -14.5);
	EXPECT_DOUBLE_EQ(f.measure.peakDb, -0.7);
	EXPECT_DOUBLE_EQ(f.measure.seconds, 201);
	ASSERT_TRUE(db.findLoudness(stamp(2), f));
	EXPECT_FALSE(f.measured);
	EXPECT_TRUE(f.tagsSuffice());
	EXPECT_DOUBLE_EQ(f.tags.trackGainDb, -3.5);
	EXPECT_FALSE(findTags(db, stamp(2), tags, day)); // no tags stored for it

	// Another version of the file: nothing known, and writing it forgets the old version's loudness.
	FileStamp changed = stamp(1, 101);
	EXPECT_FALSE(findTags(db, changed, tags, day));
	EXPECT_FALSE(db.findLoudness(changed, f));
	db.storeTags({{changed, {"New", "T", "A"}}}, {});
	EXPECT_FALSE(db.findLoudness(changed, f));
	EXPECT_FALSE(db.findLoudness(stamp(1), f));
	ASSERT_TRUE(findTags(db, changed, tags, day));
	EXPECT_EQ(tags.artist, "New");
}

// A damaged file is moved aside with a warning and a new one built; the calls answer all along.
TEST(LibraryDb, ReplacesADamagedFile)
{
	TempDir dir;
	const fs::path file = dir.path() / "library.db";
	{
		LibraryDb db(u8(file));
		db.storeLoudness(stamp(1), "/a", measuredFacts(-10, -1));
	}
	// Garbage over the header and the first pages.
	{
		std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
		const std::string junk(8192, '\x5a');
		f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
	}
	warnings.clear();
	setLibraryLogHook(collect);
	LibraryDb db(u8(file));
	LoudnessFacts f;
	EXPECT_FALSE(db.findLoudness(stamp(1), f));
	db.storeLoudness(stamp(3), "/c", measuredFacts(-12, -2));
	EXPECT_TRUE(db.findLoudness(stamp(3), f));
	setLibraryLogHook(nullptr);
	ASSERT_EQ(warnings.size(), 1u);
	EXPECT_NE(warnings[0].find("moved to"), std::string::npos) << warnings[0];
	int aside = 0;
	for (const auto &entry : fs::directory_iterator(dir.path()))
		aside += entry.path().filename().string().find("library.db.corrupt-") == 0;
	EXPECT_EQ(aside, 1);
}

#ifndef _WIN32
// A disk that takes no writes (full, or over a quota) when the database opens: the file is healthy and
// stays where it is; the calls answer nothing, and the music goes on.
TEST(LibraryDb, ADiskThatTakesNoWritesKeepsTheFile)
{
	TempDir dir;
	const fs::path file = dir.path() / "library.db";
	{
		LibraryDb db(u8(file));
		db.storeLoudness(stamp(1), "/a", measuredFacts(-10, -1));
	}
	for (const char *suffix : {"-wal", "-shm"})
		fs::remove(u8(file) + suffix);
	const pid_t child = fork();
	if (child == 0) {
		signal(SIGXFSZ, SIG_IGN);
		const rlimit none = {0, 0};
		setrlimit(RLIMIT_FSIZE, &none); // every write fails as on a full disk
		LibraryDb db(u8(file));
		db.storeLoudness(stamp(2), "/b", measuredFacts(-10, -1));
		LoudnessFacts f;
		db.findLoudness(stamp(1), f);
		_exit(0);
	}
	int status = 0;
	waitpid(child, &status, 0);
	ASSERT_TRUE(WIFEXITED(status));
	for (const auto &entry : fs::directory_iterator(dir.path()))
		EXPECT_EQ(entry.path().filename().string().find("library.db.corrupt-"), std::string::npos);
	LibraryDb db(u8(file));
	LoudnessFacts f;
	EXPECT_TRUE(db.findLoudness(stamp(1), f)) << "the rows are still there";
}
#endif

// Two connections (two sources, or two processes) writing at once lose nothing.
TEST(LibraryDb, ConcurrentWritersLoseNothing)
{
	TempDir dir;
	const std::string path = u8(dir.path() / "library.db");
	constexpr int kEach = 300;
	auto writer = [&](uint64_t base) {
		LibraryDb db(path);
		for (int i = 0; i < kEach; i++) {
			if (i % 2)
				db.storeLoudness(stamp(base + i), "/x", measuredFacts(-10 - i % 7, -1));
			else
				db.storeTags({{stamp(base + i), {"a", "t", std::to_string(i)}}}, {});
		}
	};
	std::thread one(writer, 1000), two(writer, 5000);
	writer(9000);
	one.join();
	two.join();
	LibraryDb db(path);
	int found = 0;
	for (uint64_t base : {1000, 5000, 9000}) {
		for (int i = 0; i < kEach; i++) {
			TrackTags tags;
			LoudnessFacts f;
			int64_t day;
			found += i % 2 ? db.findLoudness(stamp(base + i), f) : findTags(db, stamp(base + i), tags, day);
		}
	}
	EXPECT_EQ(found, 3 * kEach);
}

// The analysis: tags where they suffice, a measurement elsewhere, all kept for the next time.
TEST(LoudnessAnalyser, LearnsFromTagsOrMeasuresAndRemembers)
{
	if (!canMeasure())
		GTEST_SKIP() << "no FFmpeg to decode with here";
	TempDir dir;
	const fs::path quiet = dir.path() / "Album" / "quiet.flac";
	const fs::path loud = dir.path() / "Album" / "loud.ogg";
	const fs::path tagged = dir.path() / "Other" / "tagged.mp3";
	meter::makeNoise(quiet, -16, 3);
	meter::makeNoise(loud, -4, 3);
	meter::makeNoise(tagged, -10, 3);
	tagGains(tagged, -2.5, 0.5, -3, 0.5);
	const meter::Reading quietRef = meter::ebur128(quiet), loudRef = meter::ebur128(loud);
	auto db = std::make_shared<LibraryDb>(u8(dir.path() / "library.db"));
	const std::vector<std::string> paths = {u8(quiet), u8(loud), u8(tagged)};
	{
		LoudnessAnalyser analyser(db);
		analyser.setLibrary(paths);
		EXPECT_FALSE(analyser.waitIdle(300)); // off: nothing is learnt
		EXPECT_EQ(analyser.status().known, 0u);
		analyser.setMode(LoudnessMode::Track);
		ASSERT_TRUE(analyser.waitIdle(20000));
		const LoudnessStatus st = analyser.status();
		EXPECT_EQ(st.known, 3u);
		EXPECT_EQ(st.measured, 2u);
		ChosenGain g = analyser.gainFor(u8(quiet));
		EXPECT_EQ(g.source, GainSource::Measured);
		EXPECT_NEAR(g.db, std::min(-18 - quietRef.lufs, -1 - quietRef.truePeakDb), 0.3);
		g = analyser.gainFor(u8(tagged));
		EXPECT_EQ(g.source, GainSource::Tags);
		EXPECT_NEAR(g.db, -2.5, 0.01);
		// Album: the folder's measured tracks keep their difference.
		analyser.setMode(LoudnessMode::Album);
		const double a = analyser.gainFor(u8(quiet)).db, b = analyser.gainFor(u8(loud)).db;
		EXPECT_TRUE(analyser.gainFor(u8(loud)).album);
		EXPECT_NEAR(a, b, 1e-9);
		EXPECT_NEAR(analyser.gainFor(u8(tagged)).db, -3, 0.01); // its folder: itself, album-tagged
		EXPECT_LT(std::max(a, b), std::min(-18 - quietRef.lufs, -18 - loudRef.lufs) + 12);
	}
	// The next time (a restart): all from the database, even with the files unreadable to a decoder.
	LoudnessAnalyser again(db);
	again.setLibrary(paths);
	again.setMode(LoudnessMode::Track);
	ASSERT_TRUE(again.waitIdle(20000));
	EXPECT_EQ(again.status().known, 3u);
	EXPECT_EQ(again.status().measured, 2u);
	const double before = again.gainFor(u8(quiet)).db;

	// A file changed on disk is measured again when the library comes in again (a rescan).
	meter::makeNoise(quiet, -2, 2);
	const meter::Reading changed = meter::ebur128(quiet);
	again.setLibrary(paths);
	ASSERT_TRUE(again.waitIdle(20000));
	const ChosenGain after = again.gainFor(u8(quiet));
	EXPECT_EQ(after.source, GainSource::Measured);
	EXPECT_NEAR(after.db, std::min(-18 - changed.lufs, -1 - changed.truePeakDb), 0.3);
	EXPECT_GT(std::fabs(after.db - before), 5);
}

#ifdef __linux__

// Several sources' analyses learn on one thread of the module's, each in its turn, and that thread is
// gone once they have nothing left.
TEST(LoudnessAnalyser, SourcesShareOneThreadThatLeavesWhenDone)
{
	if (!canMeasure())
		GTEST_SKIP() << "no FFmpeg to decode with here";
	TempDir dir;
	auto db = std::make_shared<LibraryDb>(u8(dir.path() / "library.db"));
	std::vector<std::unique_ptr<LoudnessAnalyser>> analysers;
	for (int source = 0; source < 3; source++) {
		std::vector<std::string> paths;
		for (int i = 0; i < 3; i++) {
			const fs::path file =
				dir.path() / ("Source " + std::to_string(source)) / ("t" + std::to_string(i) + ".flac");
			meter::makeNoise(file, -20 + 4 * i, 2);
			paths.push_back(u8(file));
		}
		analysers.push_back(std::make_unique<LoudnessAnalyser>(db));
		analysers.back()->setLibrary(paths);
		analysers.back()->setMode(LoudnessMode::Track);
	}
	int most = 0;
	bool all = false;
	for (int wait = 0; wait < 2000 && !all; wait++) {
		most = std::max(most, fixtures::threadsNamed({"vmv-loudness"}));
		all = true;
		for (const auto &a : analysers)
			all = all && a->status().known == 3;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	ASSERT_TRUE(all) << "every source's tracks learnt";
	EXPECT_EQ(most, 1) << "one thread for all of them";
	for (int wait = 0; wait < 300 && fixtures::threadsNamed({"vmv-loudness"}) > 0; wait++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_EQ(fixtures::threadsNamed({"vmv-loudness"}), 0) << "gone once nothing is left to learn";
	// Asked again (a track changed on disk, the library rescanned): it comes back for that.
	meter::makeNoise(dir.path() / "Source 1" / "t0.flac", -6, 2);
	std::vector<std::string> again;
	for (int i = 0; i < 3; i++)
		again.push_back(u8(dir.path() / "Source 1" / ("t" + std::to_string(i) + ".flac")));
	analysers[1]->setLibrary(again);
	EXPECT_TRUE(analysers[1]->waitIdle(20000));
	EXPECT_EQ(analysers[1]->status().known, 3u);
}
#endif

// After a restart (a new loader, nothing in memory) the scan reads no file that did not change: the
// database answers for them. A file changed since is read again.
TEST(LibraryDb, ARescanAfterARestartReadsOnlyChangedFiles)
{
	TempDir dir;
	for (int i = 0; i < 40; i++)
		fixtures::makeAudio(dir.path() / "Music" / ("t" + std::to_string(i) + (i % 2 ? ".mp3" : ".flac")));
	LibraryDb::configureShared(u8(dir.path() / "config" / "library.db"));
	auto scan = [&] {
		MusicServer player;
		const uint64_t ticket = player.loader().requestPlaylist({u8(dir.path() / "Music")}, false, true);
		PlaylistOutcome outcome;
		EXPECT_TRUE(
			player.loader().playlistOutcome(ticket, outcome, fixtures::scaled(std::chrono::seconds(20))));
		EXPECT_EQ(player.snapshot().track.artist, fixtures::kArtist);
		return outcome.report;
	};
	ScanReport first = scan();
	EXPECT_EQ(first.tracks, 40u);
	EXPECT_EQ(first.tagsRead, 40u);
	ScanReport second = scan();
	EXPECT_EQ(second.tagsRead, 0u);
	EXPECT_EQ(second.tagsCached, 40u);
	fixtures::makeAudio(dir.path() / "Music" / "t7.mp3"); // rewritten: a new version
	ScanReport third = scan();
	EXPECT_EQ(third.tagsRead, 1u);
	LibraryDb::configureShared("");
}
