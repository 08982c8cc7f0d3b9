// The card the source draws itself, on a host without a browser source (as OBS on Debian is): rendered
// offscreen in real libobs as a scene would render it, and read back pixel by pixel.

#include "card_picture.h"
#include "plugin_fixture.h"

#include "plugin/card/card_layout.h"

#include <graphics/graphics.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cmath>
#include <cstring>

using namespace plugintest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BuiltinCard : public PluginTest
{
protected:
	void SetUp() override
	{
		HostSetup setup;
		setup.browser = false; // as on Debian: no browser_source
		setup.text = true;
		startHost(setup);
		if (HasFatalFailure())
			return;
		// Two albums whose covers are one strong colour each, and a single without any picture.
		for (const char *f : {"Red/r1.mp3", "Red/r2.mp3", "Blue/b1.mp3"})
			fixtures::makeAudio(dir / f);
		fixtures::run("ffmpeg -v error -y -f lavfi -i color=c=red:s=64x64 -frames:v 1 '" +
			      fixtures::shellPath(dir / "Red/cover.png") + "'");
		fixtures::run("ffmpeg -v error -y -f lavfi -i color=c=blue:s=64x64 -frames:v 1 '" +
			      fixtures::shellPath(dir / "Blue/cover.png") + "'");
	}

	obs_source_t *makeSource(const std::vector<std::string> &playlist, uint32_t width = 0, uint32_t height = 0)
	{
		obs_data_t *settings = settingsFor(playlist);
		if (width)
			obs_data_set_int(settings, "width", width);
		if (height)
			obs_data_set_int(settings, "height", height);
		obs_source_t *source = createSource(settings);
		layout = layoutCard(obs_source_get_width(source), obs_source_get_height(source));
		return source;
	}

	// Renders until pred holds for the picture (the card fades in, text and covers come a tick or two
	// after a change), and returns the last picture.
	Picture renderUntil(obs_source_t *source, const std::function<bool(const Picture &)> &pred, int ms = 5000)
	{
		Picture p;
		waitFor(
			[&] {
				p = render(source);
				return pred(p);
			},
			ms);
		return p;
	}

	// Faded in: the card's translucent background at its full strength (about 0.88).
	bool shown(const Picture &p) const
	{
		return p.alpha(layout.card.x + layout.card.w / 2, layout.card.y + 4) > 200;
	}
	static bool isRed(const uint8_t *p) { return p[0] > 200 && p[1] < 60 && p[2] < 60 && p[3] > 200; }
	static bool isBlue(const uint8_t *p) { return p[2] > 200 && p[0] < 60 && p[1] < 60 && p[3] > 200; }

	fixtures::TempDir dir;
	CardLayout layout;
};

TEST_F(BuiltinCard, AutomaticDrawsTheCardItselfWithoutAnError)
{
	obs_source_t *source = makeSource({fixtures::u8(dir.path())});
	EXPECT_EQ(childrenOf(source).browser, nullptr);
	EXPECT_FALSE(obs->log().contains("[Vesper] browser_source unavailable")) << "not an error here";
	obs_source_media_play_pause(source, false);
	const Picture p = renderUntil(source, [&](const Picture &p) { return p.alpha(500, 125) > 200; });
	EXPECT_GT(p.alpha(500, 125), 200) << "drawn";
}

TEST_F(BuiltinCard, PlayingShowsTheCardItsCoverAndItsText)
{
	obs_source_t *source = makeSource({fixtures::u8(dir / "Red")});
	obs_source_media_play_pause(source, false);
	const float cx = layout.cover.x + layout.cover.w / 2, cy = layout.cover.y + layout.cover.h / 2;
	const Picture p = renderUntil(source, [&](const Picture &p) { return isRed(p.at(cx, cy)) && shown(p); });
	EXPECT_TRUE(isRed(p.at(cx, cy))) << "the cover's colour";
	// Opaque where the card is, transparent around it.
	EXPECT_TRUE(shown(p));
	EXPECT_GT(p.alpha(layout.card.right() - layout.cardRadius, layout.card.bottom() - 4), 150);
	EXPECT_EQ(p.opaqueIn({0, 0, static_cast<float>(p.width), layout.card.y - 1}), 0) << "above the card";
	EXPECT_EQ(p.opaqueIn({0, 0, layout.card.x - 1, static_cast<float>(p.height)}), 0) << "left of it";
	EXPECT_EQ(p.alpha(2, 2), 0);
	EXPECT_GT(p.brightIn(layout.title), 50) << "the title's glyphs";
}

TEST_F(BuiltinCard, ATrackChangeChangesTitleAndCoverWithoutAnEmptyFrame)
{
	obs_source_t *source = makeSource({fixtures::u8(dir.path())}); // Blue/b1, Red/r1, Red/r2
	obs_source_media_play_pause(source, false);
	const float cx = layout.cover.x + layout.cover.w / 2, cy = layout.cover.y + layout.cover.h / 2;
	Picture before = renderUntil(source, [&](const Picture &p) { return isBlue(p.at(cx, cy)) && shown(p); });
	ASSERT_TRUE(isBlue(before.at(cx, cy)));
	const std::vector<uint8_t> title = before.region(layout.title);
	obs_source_media_next(source);
	// Every frame on the way has a card and a cover: the old picture stays until the new one is in.
	bool emptyFrame = false;
	const Picture after = renderUntil(source, [&](const Picture &p) {
		emptyFrame |= p.alpha(cx, cy) < 200 || !shown(p);
		return isRed(p.at(cx, cy)) && p.region(layout.title) != title;
	});
	EXPECT_TRUE(isRed(after.at(cx, cy)));
	EXPECT_NE(after.region(layout.title), title) << "the title's pixels";
	EXPECT_FALSE(emptyFrame);
}

// The three lines of text are drawn, and each is drawn anew for the next track (with the host's own text
// source: FreeType on Linux, GDI+ on Windows).
TEST_F(BuiltinCard, TitleArtistAndAlbumChangeWithTheTrack)
{
	struct Tags
	{
		const char *file, *title, *artist, *album;
	};
	std::filesystem::create_directories(dir / "Tagged");
	for (const Tags &t : {Tags{"Tagged/1.mp3", "Morning", "Ann", "Alpha"},
			      Tags{"Tagged/2.mp3", "Nightfall Overture", "Bob Builder", "Omega Sessions"}})
		fixtures::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=5 -metadata title='" +
			      std::string(t.title) + "' -metadata artist='" + t.artist + "' -metadata album='" +
			      t.album + "' '" + fixtures::shellPath(dir / t.file) + "'");
	obs_source_t *source = makeSource({fixtures::u8(dir / "Tagged")}); // in order: 1, then 2
	const std::pair<const char *, CardRect> lines[] = {
		{"title", layout.title}, {"artist", layout.artist}, {"album", layout.album}};
	const auto allDrawn = [&](const Picture &p) {
		for (const auto &[name, rect] : lines)
			if (p.brightIn(rect) < 20)
				return false;
		return shown(p);
	};
	obs_source_media_play_pause(source, false);
	const Picture first = renderUntil(source, allDrawn);
	for (const auto &[name, rect] : lines)
		EXPECT_GE(first.brightIn(rect), 20) << name << " of the first track";
	obs_source_media_next(source);
	const Picture second = renderUntil(source, [&](const Picture &p) {
		for (const auto &[name, rect] : lines)
			if (p.region(rect) == first.region(rect))
				return false;
		return allDrawn(p);
	});
	for (const auto &[name, rect] : lines) {
		EXPECT_GE(second.brightIn(rect), 20) << name << " of the second track";
		EXPECT_NE(second.region(rect), first.region(rect)) << name << " drawn anew";
	}
}

#ifndef _WIN32
// A cover swapped after the scan for a FIFO no one writes: the card draws without it, and the next
// track's cover still comes in (nothing waits on the FIFO). Windows folders hold no FIFOs.
TEST_F(BuiltinCard, ACoverThatIsAFifoHoldsNothingUp)
{
	obs_source_t *source = makeSource({fixtures::u8(dir.path())}); // Blue/b1, Red/r1, Red/r2
	obs_source_media_play_pause(source, false);
	const float cx = layout.cover.x + layout.cover.w / 2, cy = layout.cover.y + layout.cover.h / 2;
	Picture p = renderUntil(source, [&](const Picture &p) { return isBlue(p.at(cx, cy)) && shown(p); });
	ASSERT_TRUE(isBlue(p.at(cx, cy)));
	fs::remove(dir / "Red/cover.png");
	ASSERT_EQ(mkfifo((dir / "Red/cover.png").c_str(), 0600), 0);
	obs_source_media_next(source);
	p = renderUntil(source, [&](const Picture &p) { return !isBlue(p.at(cx, cy)) && shown(p); });
	EXPECT_FALSE(isRed(p.at(cx, cy)) || isBlue(p.at(cx, cy))) << "no picture";
	obs_source_media_previous(source);
	p = renderUntil(source, [&](const Picture &p) { return isBlue(p.at(cx, cy)); });
	EXPECT_TRUE(isBlue(p.at(cx, cy))) << "the picture after it came in";
}
#endif

TEST_F(BuiltinCard, TheProgressBarFollowsThePosition)
{
	obs_source_t *source = makeSource({fixtures::u8(dir / "Red")});
	obs_source_media_play_pause(source, false);
	settle(source);
	obs_source_media_play_pause(source, true); // paused: the bar does not run on between ticks
	settle(source);
	const auto filled = [&](const Picture &p) {
		// The bar's filled part is its bright accent; the rest, a faint track.
		int n = 0;
		const float y = layout.bar.y + layout.bar.h / 2;
		for (float x = layout.bar.x; x < layout.bar.right(); x++) {
			const uint8_t *px = p.at(x, y);
			n += px[0] + px[1] + px[2] > 330;
		}
		return n / layout.bar.w;
	};
	for (double fraction : {0.25, 0.75}) {
		fakeMedia(source)->setClock(static_cast<int64_t>(fraction * 120000), 120000);
		const Picture p =
			renderUntil(source, [&](const Picture &p) { return std::fabs(filled(p) - fraction) < 0.03; });
		EXPECT_NEAR(filled(p), fraction, 0.03);
	}
}

TEST_F(BuiltinCard, AStopFadesTheCardOutAfterItsDelayAndPlayBringsItBack)
{
	obs_source_t *source = makeSource({fixtures::u8(dir / "Red")});
	obs_source_media_play_pause(source, false);
	const float x = layout.card.x + layout.card.w / 2, y = layout.card.y + 3;
	renderUntil(source, [&](const Picture &p) { return p.alpha(x, y) > 200; });
	obs_source_media_stop(source);
	settle(source);
	EXPECT_GT(render(source).alpha(x, y), 100) << "not at once";
	const Picture gone = renderUntil(
		source,
		[&](const Picture &p) {
			return p.opaqueIn({0, 0, 1000, 250}) == 0;
		},
		8000);
	EXPECT_EQ(gone.opaqueIn({0, 0, 1000, 250}), 0) << "faded out after the stop's delay";
	obs_source_media_play_pause(source, false);
	const Picture back = renderUntil(source, [&](const Picture &p) { return p.alpha(x, y) > 200; });
	EXPECT_GT(back.alpha(x, y), 200) << "back on play";
}

TEST_F(BuiltinCard, AnEmptyPlaylistDrawsNothing)
{
	obs_source_t *source = makeSource({});
	const Picture p = renderUntil(source, [&](const Picture &p) { return p.opaqueIn({0, 0, 1000, 250}) == 0; });
	EXPECT_EQ(p.opaqueIn({0, 0, 1000, 250}), 0);
}

TEST_F(BuiltinCard, ALongTitleStaysInsideTheCard)
{
	const std::string name(250, 'W'); // as long as a file name may be
	fixtures::makeAudio(dir / ("Long/" + name + ".mp3"));
	obs_source_t *source = makeSource({fixtures::u8(dir / "Long")});
	obs_source_media_play_pause(source, false);
	const Picture p = renderUntil(source, [&](const Picture &p) { return p.brightIn(layout.title) > 100; });
	EXPECT_GT(p.brightIn(layout.title), 100);
	// Nothing bright between the end of the text's line and the card's edge, and nothing outside.
	const CardRect beyond = {layout.title.right() + 2, layout.title.y,
				 layout.card.right() - layout.title.right() - 2, layout.title.h};
	EXPECT_EQ(p.brightIn(beyond), 0);
	EXPECT_EQ(p.opaqueIn({layout.card.right() + 1, 0, p.width - layout.card.right() - 1,
			      static_cast<float>(p.height)}),
		  0);
}

// An artist and an album too long for their lines scroll, as a long title does, inside their boxes.
TEST_F(BuiltinCard, ALongArtistAndAlbumScrollInsideTheirLines)
{
	std::string artist;
	while (artist.size() < 160)
		artist += "Orchestra of the Long Night ";
	const std::string album = "Collected Recordings of Many Winters and Summers Without End, Remastered in Full "
				  "with Every Outtake and Rehearsal";
	std::filesystem::create_directories(dir / album);
	fixtures::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=20 -metadata artist='" + artist +
		      "' '" + fixtures::shellPath(dir / album / "1.mp3") + "'");
	obs_source_t *source = makeSource({fixtures::u8(dir / album)}, 700, 200);
	obs_source_media_play_pause(source, false);
	const auto drawn = [&](const Picture &p) {
		return shown(p) && p.brightIn(layout.artist) > 100 && p.brightIn(layout.album) > 10;
	};
	ASSERT_TRUE(drawn(renderUntil(source, drawn)));
	// Past the fade-in and the pause before a line moves: two pictures a moment apart differ there.
	std::this_thread::sleep_for(std::chrono::milliseconds(2500));
	const Picture before = render(source);
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	const Picture after = renderUntil(
		source,
		[&](const Picture &p) {
			return drawn(p) && p.region(layout.artist) != before.region(layout.artist) &&
			       p.region(layout.album) != before.region(layout.album);
		},
		2000);
	EXPECT_NE(after.region(layout.artist), before.region(layout.artist)) << "the artist scrolls";
	EXPECT_NE(after.region(layout.album), before.region(layout.album)) << "the album scrolls";
	for (const CardRect &line : {layout.artist, layout.album}) {
		const CardRect beyond = {line.right() + 2, line.y, layout.card.right() - line.right() - 2, line.h};
		EXPECT_EQ(after.brightIn(beyond), 0) << "nothing past the line's end";
	}
}

// A track without an artist leaves no empty line: the album comes up under the title, and the lines
// are centred as one block.
TEST_F(BuiltinCard, AMissingArtistLeavesNoEmptyLine)
{
	std::filesystem::create_directories(dir / "Nameless");
	fixtures::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=20 '" +
		      fixtures::shellPath(dir / "Nameless/1.mp3") + "'");
	obs_source_t *source = makeSource({fixtures::u8(dir / "Nameless")});
	const CardLayout tight = layoutCard(obs_source_get_width(source), obs_source_get_height(source), false, true);
	obs_source_media_play_pause(source, false);
	const Picture p = renderUntil(source, [&](const Picture &p) {
		return shown(p) && p.brightIn(tight.title) > 20 && p.brightIn(tight.album) > 20;
	});
	EXPECT_GT(p.brightIn(tight.title), 20);
	EXPECT_GT(p.brightIn(tight.album), 20) << "the album right under the title";
	// Between the album's line and the clock, and between the title and the album: nothing.
	const CardRect below = {tight.album.x, tight.album.bottom() + 1, tight.album.w,
				tight.elapsed.y - tight.album.bottom() - 2};
	const CardRect between = {tight.title.x, tight.title.bottom() + 1, tight.title.w,
				  tight.album.y - tight.title.bottom() - 2};
	EXPECT_EQ(p.brightIn(below), 0);
	EXPECT_EQ(p.brightIn(between), 0);
}

// With "Lyrics" on, the synced line sung takes the artist's line as its moment comes, the next line takes
// the album's with two lines; before the first line and with lyrics off, the artist and album show.
TEST_F(BuiltinCard, LyricsLinesFollowTheClock)
{
	fixtures::writeText(dir / "Red/r1.lrc",
			    "[00:10.00]Wide awake at the harbour\n[00:20.00]Lights go out one by one\n");
	for (const char *mode : {"line", "two_lines", "off"}) {
		SCOPED_TRACE(mode);
		obs_data_t *settings = settingsFor({fixtures::u8(dir / "Red")});
		obs_data_set_string(settings, "lyrics", mode);
		obs_source_t *source = createSource(settings);
		layout = layoutCard(obs_source_get_width(source), obs_source_get_height(source));
		obs_source_media_play_pause(source, false);
		settle(source);
		obs_source_media_play_pause(source, true); // paused: the clock moves only when the test sets it
		settle(source);
		std::this_thread::sleep_for(std::chrono::milliseconds(600)); // past the paused look's dimming
		const auto rows = [&](const Picture &p) {
			std::vector<uint8_t> both = p.region(layout.artist);
			const std::vector<uint8_t> album = p.region(layout.album);
			both.insert(both.end(), album.begin(), album.end());
			return both;
		};
		// The picture once the source's clock is there and a few frames have drawn it.
		const auto drawnAt = [&](int64_t ms) {
			fakeMedia(source)->setClock(ms, 120000);
			EXPECT_TRUE(waitFor([&] { return obs_source_media_get_time(source) == ms; }));
			waitTicks(6);
			for (int i = 0; i < 3; i++) // a line drawn anew reaches the still at the render after it
				render(source);
			return render(source);
		};
		const Picture before = drawnAt(5000), first = drawnAt(12000), second = drawnAt(22000);
		if (std::string(mode) == "off") {
			EXPECT_EQ(rows(first), rows(before));
			EXPECT_EQ(rows(second), rows(before));
		} else {
			EXPECT_NE(first.region(layout.artist), before.region(layout.artist)) << "the first line";
			EXPECT_NE(second.region(layout.artist), first.region(layout.artist)) << "the second line";
			EXPECT_GT(second.brightIn(layout.artist), 50);
			if (std::string(mode) == "two_lines") {
				EXPECT_NE(first.region(layout.album), second.region(layout.album))
					<< "the next line below";
			}
		}
		obs_source_release(source);
		sources.clear();
		obs_wait_for_destroy_queue();
	}
}

TEST_F(BuiltinCard, AJapaneseTitleDrawsItsGlyphs)
{
	fixtures::makeAudio(dir / "Japanese/こんにちは世界.mp3");
	obs_source_t *source = makeSource({fixtures::u8(dir / "Japanese")});
	obs_source_media_play_pause(source, false);
	const Picture p = renderUntil(source, [&](const Picture &p) { return p.brightIn(layout.title) > 200; });
	EXPECT_GT(p.brightIn(layout.title), 200);
}

TEST_F(BuiltinCard, ItsSizeFollowsTheSettings)
{
	obs_source_t *source = makeSource({fixtures::u8(dir / "Red")}, 500, 125);
	EXPECT_EQ(obs_source_get_width(source), 500u);
	EXPECT_EQ(obs_source_get_height(source), 125u);
	obs_source_media_play_pause(source, false);
	const float cx = layout.cover.x + layout.cover.w / 2, cy = layout.cover.y + layout.cover.h / 2;
	const Picture p = renderUntil(source, [&](const Picture &p) { return isRed(p.at(cx, cy)) && shown(p); });
	EXPECT_EQ(p.width, 500u);
	EXPECT_TRUE(isRed(p.at(cx, cy))) << "the cover where the half-size layout puts it";
	EXPECT_EQ(p.alpha(4, 4), 0);
	EXPECT_TRUE(shown(p));
	EXPECT_EQ(p.opaqueIn({0, layout.card.bottom() + 1, 500, 125 - layout.card.bottom() - 1}), 0);
}

// Covers change while frames are drawn, and the source goes in the middle of it: what the card holds in
// the host (textures, text sources, images being decoded) all goes back (TearDown counts libobs's
// allocations).
TEST_F(BuiltinCard, DestroyWhileCoversChangeLeavesNothingBehind)
{
	obs_source_t *source = makeSource({fixtures::u8(dir.path())});
	obs_source_media_play_pause(source, false);
	for (int i = 0; i < 12; i++) {
		obs_source_media_next(source);
		render(source);
		waitTicks(1);
	}
	sources.clear();
	obs_source_release(source);
	obs_wait_for_destroy_queue();
}

// Where the host has a browser source, the automatic choice is the page, as before; the built-in card is
// one setting away.
TEST_F(PluginTest, AutomaticPicksThePageWhereTheBrowserExistsAndBuiltinDoesNot)
{
	fixtures::TempDir library;
	fixtures::makeAudio(library / "A/a.mp3");
	obs_source_t *source = createSource(settingsFor({fixtures::u8(library.path())}));
	EXPECT_NE(childrenOf(source).browser, nullptr);
	obs_data_t *settings = settingsFor({fixtures::u8(library.path())});
	obs_data_set_string(settings, "card", "builtin");
	updateSource(source, settings);
	EXPECT_EQ(childrenOf(source).browser, nullptr);
	settings = settingsFor({fixtures::u8(library.path())});
	obs_data_set_string(settings, "card", "browser");
	updateSource(source, settings);
	EXPECT_NE(childrenOf(source).browser, nullptr);
}

// A track a viewer asked for says who asked on its album line ("requested by NAME"), unless the card is
// told not to.
TEST_F(BuiltinCard, ARequestedTrackSaysWhoAskedForIt)
{
	obs_data_t *settings = settingsFor({fixtures::u8(dir / "Blue/b1.mp3")});
	obs_data_set_int(settings, "requests_no_repeat", 0); // the one track may be asked for while it plays
	obs_source_t *source = createSource(settings);
	layout = layoutCard(obs_source_get_width(source), obs_source_get_height(source));
	obs_source_media_play_pause(source, false);
	// Faded in and drawn as it stays (the line's brightness is compared below): the same for 300 ms.
	std::vector<uint8_t> before;
	auto since = std::chrono::steady_clock::now();
	const auto settled = [&](const Picture &p) {
		if (std::chrono::steady_clock::now() - since < 300ms)
			return false;
		std::vector<uint8_t> now = p.region(layout.album);
		const bool same = shown(p) && p.brightIn(layout.album) >= 20 && now == before;
		before = std::move(now);
		since = std::chrono::steady_clock::now();
		return same;
	};
	const Picture plain = renderUntil(source, settled);
	ASSERT_GE(plain.brightIn(layout.album), 20);
	ASSERT_NE(request(source, "POST", "/api/request", R"({"query":"b1","requester":"Ann"})").find("\"position\":1"),
		  std::string::npos);
	obs_source_media_next(source); // the request plays: the same track, now asked for
	const Picture named = renderUntil(source, [&](const Picture &p) {
		return shown(p) && p.brightIn(layout.album) > plain.brightIn(layout.album) + 20;
	});
	EXPECT_GT(named.brightIn(layout.album), plain.brightIn(layout.album) + 20) << "a longer album line";

	obs_data_t *off = obs_data_create();
	obs_data_set_bool(off, "card_requester", false);
	updateSource(source, off);
	const auto closeToPlain = [&](const Picture &p) {
		return std::labs(p.brightIn(layout.album) - plain.brightIn(layout.album)) <=
		       plain.brightIn(layout.album) / 10;
	};
	const Picture unnamed = renderUntil(source, closeToPlain);
	EXPECT_TRUE(closeToPlain(unnamed)) << "the line without the name again: " << unnamed.brightIn(layout.album)
					   << " against " << plain.brightIn(layout.album);
}
