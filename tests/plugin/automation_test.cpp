#include "plugin_fixture.h"
#include "support/hang_fs.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>
#include <iterator>
#include <set>

using namespace plugintest;
namespace fs = std::filesystem;

// What other plug-ins and tools read of the song: get_metadata on the source's proc handler, and the
// now-playing files.

namespace {

std::string metadata(obs_source_t *source, const char *tag)
{
	calldata_t cd = {};
	calldata_set_string(&cd, "tag_id", tag);
	std::string value = "<no answer>";
	if (proc_handler_call(obs_source_get_proc_handler(source), "get_metadata", &cd)) {
		const char *data = calldata_string(&cd, "tag_data");
		value = data ? data : "<null>";
	}
	calldata_free(&cd);
	return value;
}

std::string readFile(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

class Automation : public PluginTest
{
protected:
	fixtures::TempDir dir;
	fs::path out;

	// Album/a.mp3 and Album/b.mp3 with a cover beside them, then c.wav alone; in this order.
	obs_source_t *makeSource(const std::string &folder)
	{
		fixtures::makeAudio(dir / "music/Album/a.mp3");
		fixtures::makeAudio(dir / "music/Album/b.mp3");
		fixtures::writeText(dir / "music/Album/cover.jpg", "\xFF\xD8\xFF\xE0 not really a jpeg");
		fixtures::makeAudio(dir / "music/c.wav");
		obs_data_t *settings = settingsFor(
			{fixtures::u8(dir / "music/Album"), fixtures::u8(dir / "music/c.wav")}, false, true);
		obs_data_set_string(settings, "now_playing_folder", folder.c_str());
		return createSource(settings);
	}

	bool fileIs(const char *name, const std::string &content)
	{
		return waitFor([&] { return readFile(out / name) == content; });
	}
};

TEST_F(Automation, GetMetadataAnswersTheCurrentSong)
{
	obs_source_t *source = makeSource("");
	EXPECT_EQ(metadata(source, "title"), "a");
	EXPECT_EQ(metadata(source, "artist"), fixtures::kArtist);
	EXPECT_EQ(metadata(source, "album"), "Album");
	const std::string cover = metadata(source, "cover_url");
	const std::string prefix = "http://127.0.0.1:" + std::to_string(serverPort(source)) + "/cover/";
	ASSERT_EQ(cover.rfind(prefix, 0), 0u) << cover;
	httplib::Client client("127.0.0.1", serverPort(source));
	auto res = client.Get(cover.substr(cover.find("/cover/")).c_str());
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	EXPECT_EQ(res->body, "\xFF\xD8\xFF\xE0 not really a jpeg");
	EXPECT_EQ(metadata(source, "no_such_tag"), "");

	control(source, "{\"cmd\":\"next\"}");
	control(source, "{\"cmd\":\"next\"}");
	EXPECT_EQ(metadata(source, "title"), "c");
	EXPECT_EQ(metadata(source, "album"), "") << "a single has no album";
	EXPECT_EQ(metadata(source, "cover_url"), "") << "nor a cover";
}

TEST_F(Automation, NowPlayingFilesFollowPlayNextAndStop)
{
	out = dir / "now playing";
	obs_source_t *source = makeSource(fixtures::u8(out));
	const std::string artist = fixtures::kArtist;
	const std::string dash = " \xE2\x80\x94 ";
	// Created hidden with "stop/restart": stopped at the first track.
	EXPECT_TRUE(fileIs("now-playing.txt", ""));
	EXPECT_TRUE(waitFor(
		[&] { return readFile(out / "now-playing.json").find("\"state\":\"stopped\"") != std::string::npos; }));
	EXPECT_FALSE(fs::exists(out / "cover.jpg"));

	control(source, "{\"cmd\":\"play\"}");
	EXPECT_TRUE(fileIs("now-playing.txt", artist + dash + "a\n"));
	EXPECT_TRUE(fileIs("up-next.txt", artist + dash + "b\n" + artist + dash + "c\n" + artist + dash + "a\n" +
						  artist + dash + "b\n" + artist + dash + "c\n"));
	EXPECT_TRUE(fileIs("history.txt", ""));
	EXPECT_TRUE(fileIs("cover.jpg", "\xFF\xD8\xFF\xE0 not really a jpeg"));
	const std::string json = readFile(out / "now-playing.json");
	EXPECT_TRUE(jsonHas(json, "\"title\":\"a\"")) << json;
	EXPECT_TRUE(jsonHas(json, "\"album\":\"Album\"")) << json;
	EXPECT_TRUE(jsonHas(json, "\"artist\":\"" + artist + "\"")) << json;
	EXPECT_TRUE(jsonHas(json, "\"state\":\"playing\"")) << json;
	EXPECT_TRUE(jsonHas(json, "\"coverAddress\":\"http://127.0.0.1:")) << json;

	control(source, "{\"cmd\":\"next\"}");
	control(source, "{\"cmd\":\"next\"}");
	EXPECT_TRUE(fileIs("now-playing.txt", artist + dash + "c\n"));
	EXPECT_TRUE(fileIs("history.txt", artist + dash + "b\n" + artist + dash + "a\n"));
	EXPECT_TRUE(waitFor([&] { return !fs::exists(out / "cover.jpg"); })) << "c has no cover";

	// A template of the user's; an empty field takes its separator with it.
	obs_data_t *settings = obs_source_get_settings(source);
	obs_data_set_string(settings, "now_playing_template", "{index}/{count}: {title} - {album}");
	updateSource(source, settings); // applied as it is: the music goes on, the line changes at once
	EXPECT_TRUE(fileIs("now-playing.txt", "3/3: c\n"));
	EXPECT_EQ(obs_source_media_get_state(source), OBS_MEDIA_STATE_PLAYING);
	control(source, "{\"cmd\":\"prev\"}");
	EXPECT_TRUE(fileIs("now-playing.txt", "2/3: b - Album\n"));

	control(source, "{\"cmd\":\"stop\"}");
	EXPECT_TRUE(fileIs("now-playing.txt", ""));
	EXPECT_TRUE(waitFor(
		[&] { return readFile(out / "now-playing.json").find("\"state\":\"stopped\"") != std::string::npos; }));
	for (const auto &entry : fs::directory_iterator(out))
		EXPECT_EQ(entry.path().filename().string().find(".writing"), std::string::npos) << "temporary left";
}

// lyrics.txt holds the synced line now sung: it follows the clock, and is empty before the first line, for
// a track without lyrics and when stopped.
TEST_F(Automation, LyricsFileFollowsTheSungLine)
{
	out = dir / "now playing";
	fixtures::writeText(dir / "music/Album/a.lrc", "[00:01.00]First line\n[00:04.00]Second line\n");
	obs_source_t *source = makeSource(fixtures::u8(out));
	// The clock is set once the command has reached the deck (OBS 32 hands it over at the next frame,
	// and a deck that starts begins at 0).
	const auto setClock = [&](int64_t ms, int64_t duration) { fakeMedia(source)->setClock(ms, duration); };
	control(source, "{\"cmd\":\"play\"}");
	settle(source);
	EXPECT_TRUE(fileIs("lyrics.txt", ""));
	for (const auto &[ms, line] :
	     {std::pair{1500, "First line\n"}, std::pair{4200, "Second line\n"}, std::pair{500, ""}}) {
		setClock(ms, 180000);
		EXPECT_TRUE(fileIs("lyrics.txt", line)) << ms;
	}
	setClock(1500, 180000);
	EXPECT_TRUE(fileIs("lyrics.txt", "First line\n"));
	control(source, "{\"cmd\":\"next\"}"); // b has none
	EXPECT_TRUE(fileIs("now-playing.txt", std::string(fixtures::kArtist) + " \xE2\x80\x94 b\n"));
	EXPECT_TRUE(fileIs("lyrics.txt", ""));
	control(source, "{\"cmd\":\"prev\"}");
	settle(source);
	setClock(4200, 180000);
	EXPECT_TRUE(fileIs("lyrics.txt", "Second line\n"));
	control(source, "{\"cmd\":\"stop\"}");
	EXPECT_TRUE(fileIs("lyrics.txt", ""));
}

#ifndef _WIN32
// The folder's cover swapped, after the scan, for what no cover is (a FIFO that no one writes, a link to an
// endless device): nothing is copied, nothing waits, and the files go on following the music. Windows
// folders hold neither.
TEST_F(Automation, HostileCoversAreNotCopied)
{
	out = dir / "now playing";
	obs_source_t *source = makeSource(fixtures::u8(out));
	const fs::path cover = dir / "music/Album/cover.jpg";
	fs::remove(cover);
	ASSERT_EQ(mkfifo(cover.c_str(), 0600), 0);
	control(source, "{\"cmd\":\"play\"}");
	const std::string dash = " \xE2\x80\x94 ";
	EXPECT_TRUE(fileIs("now-playing.txt", fixtures::kArtist + dash + "a\n"));
	control(source, "{\"cmd\":\"next\"}");
	EXPECT_TRUE(fileIs("now-playing.txt", fixtures::kArtist + dash + "b\n"));
	fs::remove(cover);
	fs::create_symlink("/dev/zero", cover);
	control(source, "{\"cmd\":\"next\"}");
	control(source, "{\"cmd\":\"next\"}");
	EXPECT_TRUE(fileIs("now-playing.txt", fixtures::kArtist + dash + "a\n"));
	control(source, "{\"cmd\":\"next\"}");
	EXPECT_TRUE(fileIs("now-playing.txt", fixtures::kArtist + dash + "b\n"));
	EXPECT_FALSE(fs::exists(out / "cover.jpg"));
}
#endif

// A reader polling the file sees the old line or the new one, never an empty or half-written file. On
// Windows a reader that opens the file without sharing its deletion may be refused the moment it is
// being replaced (a sharing violation, as for any file replaced there): refused, it reads nothing wrong.
TEST_F(Automation, AReaderNeverSeesAPartOfTheFile)
{
	out = dir / "np";
	obs_source_t *source = makeSource(fixtures::u8(out));
	control(source, "{\"cmd\":\"play\"}");
	const std::string dash = " \xE2\x80\x94 ";
	std::set<std::string> lines;
	for (const char *title : {"a", "b", "c"})
		lines.insert(std::string(fixtures::kArtist) + dash + title + "\n");
	ASSERT_TRUE(waitFor([&] { return lines.count(readFile(out / "now-playing.txt")) == 1; }));

	std::atomic<bool> changing{true};
	std::atomic<int> reads{0}, bad{0}, refused{0};
	std::string badExample;
	std::thread reader([&] {
		while (changing || reads < 2000) {
			std::ifstream in(out / "now-playing.txt", std::ios::binary);
#ifdef _WIN32
			if (!in && GetLastError() == ERROR_SHARING_VIOLATION) {
				refused++;
				continue;
			}
#endif
			const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
			if (!lines.count(text) && bad++ == 0)
				badExample = text;
			reads++;
		}
	});
	int changes = 0;
	for (; changes < 200; changes++) {
		control(source, "{\"cmd\":\"next\"}");
		waitTicks(1);
	}
	changing = false;
	reader.join();
	EXPECT_GE(reads.load(), 2000);
	EXPECT_EQ(bad.load(), 0) << "e.g. \"" << badExample << "\"";
	RecordProperty("reads", reads.load());
	RecordProperty("refused", refused.load());
}

TEST_F(Automation, AFolderThatCannotBeWrittenGivesOneWarning)
{
	fixtures::writeText(dir / "a-file", "x");
	obs_source_t *source = makeSource(fixtures::u8(dir / "a-file" / "np")); // a file stands where a folder must
	control(source, "{\"cmd\":\"play\"}");
	for (int i = 0; i < 30; i++) {
		control(source, "{\"cmd\":\"next\"}");
		waitTicks(1);
	}
	waitFor([&] { return obs->log().contains("[Vesper] now-playing files cannot be written to"); });
	waitTicks(5);
	int warnings = 0;
	for (const std::string &line : obs->log().lines())
		warnings += line.find("[Vesper] now-playing files cannot be written to") != std::string::npos;
	EXPECT_EQ(warnings, 1);
	EXPECT_TRUE(jsonHas(state(source), "\"playing\":true")) << "the music goes on";
}

// A now-playing folder on a drive that stopped answering holds the automation thread, never OBS.
TEST_F(Automation, DestroyDoesNotWaitForAHungFolder)
{
	fixtures::HangFs drive(dir / "drive");
	if (!drive.ok())
		GTEST_SKIP() << drive.why();
	obs_source_t *source = makeSource(fixtures::u8(drive / "Stuck"));
	control(source, "{\"cmd\":\"play\"}");
	EXPECT_TRUE(jsonHas(state(source), "\"playing\":true"));
	std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the writer is inside the blocked call
	sources.clear();
	const auto start = std::chrono::steady_clock::now();
	obs_source_release(source);
	obs_wait_for_destroy_queue();
	const auto destroy = std::chrono::steady_clock::now() - start;
	RecordProperty("destroy_ms", std::to_string(std::chrono::duration<double, std::milli>(destroy).count()));
	EXPECT_LT(destroy, fixtures::scaled(std::chrono::milliseconds(250)));
	drive.stop(); // the stuck call returns now, into code that stayed loaded for it
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
}
