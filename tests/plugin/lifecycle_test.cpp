/*
 * Takes a source from creation through updates to destruction and checks what can be seen from
 * outside: the log, the child sources and their settings, the HTTP state and the media calls. A
 * test builds settings, creates or updates the source with them, then compares these views. The
 * last fixture starts no host by itself, so its tests can leave out a child type or the overlay
 * data first. Settings read back from a child are released here, while those given to createSource
 * and updateSource are not.
 */
#include "plugin_fixture.h"
#include "support/sockets.h"

using namespace plugintest;

namespace {

// Expected whenever the "css" setting is absent or empty; text of the user's own replaces it
// whole.
const char *const kDefaultCss = "body { background-color: rgba(0, 0, 0, 0); margin: 0px; overflow: hidden; }";

// Two albums of two tracks each, named so that library order is a1, a2, b1, b2.
struct Library
{
	fixtures::TempDir dir;
	Library()
	{
		for (const char *f : {"A/a1.mp3", "A/a2.mp3", "B/b1.wav", "B/b2.wav"})
			fixtures::makeAudio(dir / f);
	}
	// Only joins the path and does not look for the file, so it also serves for entries that do
	// not exist.
	std::string path(const char *relative) const { return fixtures::u8(dir / relative); }
	std::string root() const { return fixtures::u8(dir.path()); }
};

} // namespace

class Lifecycle : public PluginTest
{
protected:
	// GoogleTest builds a new fixture object for each test, so the files are there before the test
	// body runs and a test may add its own without touching the others.
	Library library;
};

TEST_F(Lifecycle, CreateStartsServerAndChildren)
{
	obs_source_t *source = createSource(settingsFor({library.root()}));
	ASSERT_NE(source, nullptr);
	EXPECT_TRUE(obs->log().contains("[Vesper] embedded server at http://127.0.0.1:18787"));
	EXPECT_TRUE(obs->log().contains("[Vesper] ffmpeg media source ready"));
	// The volume sits on the outer source; the media child is expected at 1.0 further down, so the
	// two do not multiply into a quieter sound.
	EXPECT_FLOAT_EQ(obs_source_get_volume(source), 0.4f);

	const Children children = childrenOf(source);
	ASSERT_TRUE(children.media && children.browser);
	// Two media decks: one heard, one holding the next track.
	EXPECT_EQ(children.order, (std::vector<std::string>{"ffmpeg_source", "ffmpeg_source", "browser_source"}));
	EXPECT_STREQ(obs_source_get_name(children.media), "vesper_media");
	EXPECT_STREQ(obs_source_get_name(children.browser), "vesper_internal_browser");

	// obs_source_get_settings returns a reference of its own, which has to be released or the
	// allocation check in TearDown would count it as a leak.
	obs_data_t *b = obs_source_get_settings(children.browser);
	EXPECT_STREQ(obs_data_get_string(b, "url"), "http://127.0.0.1:18787/overlay/");
	EXPECT_EQ(obs_data_get_int(b, "width"), 1000);
	EXPECT_EQ(obs_data_get_int(b, "height"), 250);
	EXPECT_EQ(obs_data_get_int(b, "fps"), 30);
	EXPECT_EQ(obs_data_get_int(b, "webpage_control_level"), 0);
	EXPECT_FALSE(obs_data_get_bool(b, "shutdown"));
	EXPECT_FALSE(obs_data_get_bool(b, "restart_when_active"));
	EXPECT_FALSE(obs_data_get_bool(b, "reroute_audio"));
	EXPECT_STREQ(obs_data_get_string(b, "css"), kDefaultCss);
	obs_data_release(b);

	standins::FakeMedia *media = fakeMedia(source);
	ASSERT_NE(media, nullptr);
	// These are the settings the deck was created with, before any track: local_file is still
	// empty here, though a file is loaded by the time creation ends. The test reads them in place
	// and does not release them.
	obs_data_t *m = media->createSettings;
	EXPECT_TRUE(obs_data_get_bool(m, "is_local_file"));
	EXPECT_STREQ(obs_data_get_string(m, "local_file"), "");
	EXPECT_FALSE(obs_data_get_bool(m, "looping"));
	EXPECT_TRUE(obs_data_get_bool(m, "clear_on_media_end"));
	EXPECT_FALSE(obs_data_get_bool(m, "restart_on_activate"));
	EXPECT_FALSE(obs_data_get_bool(m, "close_when_inactive"));
	EXPECT_FLOAT_EQ(obs_source_get_volume(children.media), 1.0f);
	EXPECT_FALSE(obs_source_muted(children.media));
	// childrenOf gives one deck, so the loop goes over both; a deck with mixer bits set would be
	// mixed a second time beside the source's own output.
	for (standins::FakeMedia *deck : standins::mediaChildren()) {
		EXPECT_EQ(obs_source_get_audio_mixers(deck->source), 0u) << "heard only through the source";
		EXPECT_STREQ(obs_source_get_name(deck->source), "vesper_media");
	}
	EXPECT_EQ(standins::mediaChildren().size(), 2u);

	EXPECT_EQ(obs_source_get_width(source), 1000u);
	EXPECT_EQ(obs_source_get_height(source), 250u);
	EXPECT_EQ(httplib::Client("127.0.0.1", 18787).Get("/overlay/")->status, 200);
}

TEST_F(Lifecycle, UpdateRescansAndStopsAtTheFirstTrack)
{
	obs_source_t *source = createSource(settingsFor({library.root()}));
	standins::FakeMedia *media = fakeMedia(source);
	ASSERT_NE(media, nullptr);
	// The first track is loaded but not played: the load is followed by a stop, so the source
	// reports STOPPED rather than NONE, the state of an empty playlist.
	EXPECT_EQ(media->lastLoad(), library.path("A/a1.mp3"));
	EXPECT_EQ(media->calls().back(), "stop");
	EXPECT_EQ(obs_source_media_get_state(source), OBS_MEDIA_STATE_STOPPED);

	// Moves off the first track, so that the return to a1 after the update can be told from never
	// having left it.
	control(source, "{\"cmd\":\"next\"}");
	settle(source);
	EXPECT_EQ(media->lastLoad(), library.path("A/a2.mp3"));

	// Any change, even the width alone, rescans and stops at the first track again.
	obs_data_t *settings = settingsFor({library.root()});
	obs_data_set_int(settings, "width", 640);
	updateSource(source, settings);
	const std::string s = state(source);
	EXPECT_TRUE(jsonHas(s, "\"playing\":false,")) << s;
	EXPECT_TRUE(jsonHas(s, "\"stopped\":true,")) << s;
	EXPECT_EQ(jsonNumber(s, "index"), 0);
	EXPECT_EQ(jsonString(s, "title"), "a1");
	EXPECT_EQ(media->lastLoad(), library.path("A/a1.mp3"));
	EXPECT_EQ(obs_source_get_width(source), 640u);
}

TEST_F(Lifecycle, PlaylistItemsAndSettingsAreRead)
{
	// Empty items are dropped; the rest keep their order and duplicates.
	obs_source_t *source = createSource(settingsFor({"", library.path("B"), "", library.path("B")}));
	// B holds two tracks and is listed twice, so 2 x 2 = 4; the two empty items add nothing.
	EXPECT_EQ(jsonNumber(state(source), "queueLength"), 4);

	obs_data_t *settings = settingsFor({library.path("A")}, true, false, "ALWAYS_PLAY");
	// Zero sizes and an empty css count as not set: both the source and its browser child must
	// come out at 1000 x 250 with the default CSS.
	obs_data_set_int(settings, "width", 0);
	obs_data_set_int(settings, "height", 0);
	obs_data_set_string(settings, "css", "");
	updateSource(source, settings);
	const std::string s = state(source);
	EXPECT_TRUE(jsonHas(s, "\"shuffle\":true,\"loop\":false,")) << s;
	EXPECT_EQ(obs_source_get_width(source), 1000u);
	EXPECT_EQ(obs_source_get_height(source), 250u);
	obs_data_t *b = obs_source_get_settings(childrenOf(source).browser);
	EXPECT_EQ(obs_data_get_int(b, "width"), 1000);
	EXPECT_EQ(obs_data_get_int(b, "height"), 250);
	EXPECT_STREQ(obs_data_get_string(b, "css"), kDefaultCss);
	obs_data_release(b);

	settings = settingsFor({library.path("A")});
	obs_data_set_string(settings, "css", "body { color: red; }");
	obs_data_set_int(settings, "width", 1920);
	updateSource(source, settings);
	// Fetched again after the update, since the earlier reference has been released.
	b = obs_source_get_settings(childrenOf(source).browser);
	EXPECT_STREQ(obs_data_get_string(b, "css"), "body { color: red; }");
	EXPECT_EQ(obs_data_get_int(b, "width"), 1920);
	obs_data_release(b);
}

TEST_F(Lifecycle, EmptyPlaylist)
{
	obs_data_t *settings = obs_data_create(); // no "playlist" at all
	obs_source_t *source = createSource(settings);
	// A playlist without items and one whose items yield no audio log different messages; this is
	// the first, the update below brings the second.
	EXPECT_EQ(obs->log().count("[Vesper] playlist: Playlist is empty"), 1);
	EXPECT_EQ(obs_source_media_get_state(source), OBS_MEDIA_STATE_NONE);
	// back() on an empty list is undefined, so the test ends here if the media child got no call.
	ASSERT_FALSE(fakeMedia(source)->calls().empty());
	EXPECT_EQ(fakeMedia(source)->calls().back(), "stop");

	updateSource(source, settingsFor({library.path("nothing-here")}));
	EXPECT_EQ(obs->log().count("[Vesper] playlist: No audio found in playlist"), 1);
}

TEST_F(Lifecycle, ScanErrorIsAWarningAndLeavesThePlayerStopped)
{
	// An entry that cannot be resolved (a link to itself) is a file-system error.
	if (!fixtures::canMakeLinks(library.dir.path()))
		GTEST_SKIP() << "symbolic links cannot be made here";
	// The target is relative to the link's own folder, so A/loop.mp3 points at A/loop.mp3 and
	// resolving it can't end.
	std::filesystem::create_symlink("loop.mp3", library.dir / "A/loop.mp3");
	obs_source_t *source = createSource(settingsFor({library.path("A/loop.mp3")}));
	EXPECT_TRUE(obs->log().contains("[Vesper] playlist: ")) << "the error is logged as a playlist warning";
	const std::string s = state(source);
	EXPECT_TRUE(jsonHas(s, "\"queueLength\":0,\"track\":null")) << s;
	EXPECT_EQ(fakeMedia(source)->calls().back(), "stop");
}

// Destroy runs on the host's UI thread: it closes the server's clients instead of waiting for them.
TEST_F(Lifecycle, DestroyDoesNotWaitForClients)
{
	// 8 MiB, so that a client which stops reading leaves the server with much of the file still to
	// send. The content is no real audio, yet the file still enters the queue and gets an id.
	std::string big(8 << 20, 'a');
	fixtures::writeText(library.dir / "Long/long.wav", big);
	obs_source_t *source = createSource(settingsFor({library.path("Long")}));
	const int port = serverPort(source);
	ASSERT_GT(port, 0);
	const std::string id = jsonString(state(source), "id");
	fixtures::Holders holders(port);
	holders.slowHeaders(4);
	holders.idleKeepAlive(4);
	holders.stalledReaders(4, "/media/" + id);
	// Gives the connections time to reach the server, so that destruction meets clients that are
	// really being served.
	std::this_thread::sleep_for(std::chrono::milliseconds(300));

	// The fixture's list must not keep a source that the test releases itself. It is emptied
	// before the clock starts.
	sources.clear();
	const auto start = std::chrono::steady_clock::now();
	obs_source_release(source);
	// libobs destroys sources on a queue of its own, so the release alone may return before the
	// work is done; waiting for the queue puts the whole destruction inside the measured time.
	obs_wait_for_destroy_queue();
	const auto took = std::chrono::steady_clock::now() - start;
	RecordProperty("destroy_ms", std::to_string(std::chrono::duration<double, std::milli>(took).count()));
	EXPECT_LT(took, fixtures::scaled(std::chrono::milliseconds(250)));
}

TEST_F(Lifecycle, TwoSourcesRunTwoServers)
{
	obs_source_t *first = createSource(settingsFor({library.path("A")}), "one");
	obs_source_t *second = createSource(settingsFor({library.path("B")}), "two");
	EXPECT_EQ(serverPort(first), 18787);
	// Both sources are alive at once, so the second finds 18787 taken and listens on the next
	// port.
	EXPECT_EQ(serverPort(second), 18788);
	EXPECT_EQ(jsonString(state(first), "title"), "a1");
	EXPECT_EQ(jsonString(state(second), "title"), "b1");
}

TEST_F(Lifecycle, DestroyReleasesEverything)
{
	obs_source_t *source = createSource(settingsFor({library.root()}));
	// Pins the port, so that the failed request at the end speaks of this source's server and not
	// of one that listened elsewhere.
	ASSERT_EQ(serverPort(source), 18787);
	obs_source_release(source);
	sources.clear();
	obs_wait_for_destroy_queue();
	EXPECT_TRUE(standins::mediaChildren().empty());
	EXPECT_TRUE(standins::browserChildren().empty());
	// The result of Get is false when no response came at all; an HTTP error status would still
	// make it true.
	EXPECT_FALSE(httplib::Client("127.0.0.1", 18787).Get("/api/state")) << "the server is gone";
	// TearDown checks that libobs's allocator is back where it started.
}

class MissingChildren : public PluginTest
{
protected:
	// Left empty so that the inherited SetUp does not start a host: each test calls startHost with
	// its own setup, and must do so before it creates a source.
	void SetUp() override {}
};

TEST_F(MissingChildren, NoBrowserTypeStillPlays)
{
	HostSetup setup;
	setup.browser = false;
	startHost(setup);
	Library library;
	// Asked for the page where there is no browser: an error, tried again at each update.
	obs_data_t *settings = settingsFor({library.root()});
	obs_data_set_string(settings, "card", "browser");
	obs_source_t *source = createSource(settings);
	// A lower bound, as the test only needs both creation and its update to have tried.
	EXPECT_GE(obs->log().count("[Vesper] browser_source unavailable"), 2) << "tried at create and at update";
	EXPECT_EQ(childrenOf(source).browser, nullptr);
	ASSERT_NE(fakeMedia(source), nullptr);
	// The flag means pause, so false starts playback.
	obs_source_media_play_pause(source, false);
	settle(source);
	EXPECT_EQ(fakeMedia(source)->state(), OBS_MEDIA_STATE_PLAYING);
	// The size comes from the settings, not from the browser child, which does not exist here.
	EXPECT_EQ(obs_source_get_width(source), 1000u);
}

TEST_F(MissingChildren, NoMediaType)
{
	HostSetup setup;
	setup.media = false;
	startHost(setup);
	Library library;
	obs_source_t *source = createSource(settingsFor({library.root()}));
	EXPECT_GE(obs->log().count("[Vesper] failed to create ffmpeg_source"), 2);
	obs_source_media_next(source); // the controls still drive the player
	// The title moves from a1 to a2 with no media child to load the file, so the queue position is
	// kept by the player itself; time and duration, which need a child, read 0.
	EXPECT_TRUE(waitFor([&] { return jsonString(state(source), "title") == "a2"; }));
	EXPECT_EQ(obs_source_media_get_time(source), 0);
	EXPECT_EQ(obs_source_media_get_duration(source), 0);
}

TEST_F(MissingChildren, MissingOverlayDataLogsTwicePerUpdateAndStillPlays)
{
	fixtures::TempDir data; // a data folder with a locale but no overlay
	fixtures::writeText(data / "locale/en-US.ini", "Width=\"Width\"\n");
	HostSetup setup;
	setup.dataDir = fixtures::u8(data.path());
	startHost(setup);
	Library library;
	const std::string line = "[Vesper] overlay data missing (data/obs-plugins/vesper-music-view/overlay)";
	obs_source_t *source = createSource(settingsFor({library.root()}));
	// Creation runs two rounds, itself and its update, with two tries each: 2 x 2 = 4. The later
	// update adds one round of two, which makes 6.
	EXPECT_EQ(obs->log().count(line), 4) << "create and its update each try twice";
	updateSource(source, settingsFor({library.root()}));
	EXPECT_EQ(obs->log().count(line), 6);
	EXPECT_EQ(childrenOf(source).browser, nullptr);
	EXPECT_EQ(obs_source_get_width(source), 1000u);
	obs_source_media_play_pause(source, false);
	settle(source);
	EXPECT_EQ(fakeMedia(source)->lastLoad(), library.path("A/a1.mp3"));
	EXPECT_EQ(fakeMedia(source)->state(), OBS_MEDIA_STATE_PLAYING);
}
