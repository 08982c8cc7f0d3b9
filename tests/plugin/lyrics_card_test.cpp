// The built-in card's lyric line in real playback (the host's media source, OBS's text source): read
// back frame by frame, each line shows in the frame its moment comes.

#include "card_picture.h"
#include "plugin_fixture.h"

#include <cmath>

using namespace plugintest;

class CardLyricsInPlayback : public PluginTest
{
protected:
	void SetUp() override
	{
		HostSetup setup;
		setup.media = false;
		setup.realFfmpeg = true;
		setup.text = true;
		setup.browser = false;
		startHost(setup);
		if (HasFatalFailure())
			return;
		std::filesystem::create_directories(dir / "Album");
		fixtures::run("sox -n -r 48000 -c 2 '" + fixtures::shellPath(dir / "Album/song.wav") +
			      "' synth 12 sine 440 vol 0.5");
		fixtures::writeText(dir / "Album/song.lrc",
				    "[00:02.00]The first line\n[00:04.00]A second one\n[00:06.00]And a third\n"
				    "[00:08.00]The last of them\n");
	}
	fixtures::TempDir dir;
};

TEST_F(CardLyricsInPlayback, EachLineShowsInTheFrameItsMomentComes)
{
	obs_data_t *settings = settingsFor({fixtures::u8(dir / "Album")}, false, false, "always_play");
	obs_data_set_string(settings, "lyrics", "line");
	obs_data_set_string(settings, "card", "builtin");
	obs_source_t *source = createSource(settings);
	const CardLayout layout = layoutCard(obs_source_get_width(source), obs_source_get_height(source));
	// The player's clock is what is heard (the media child's own runs ahead by its buffering): read from
	// the state document, by the server the log names.
	int port = 0;
	const std::string marker = "[Vesper] embedded server at http://127.0.0.1:";
	for (const std::string &line : obs->log().lines())
		if (line.rfind(marker, 0) == 0)
			port = std::stoi(line.substr(marker.size()));
	ASSERT_GT(port, 0);
	httplib::Client client("127.0.0.1", port);
	const auto heard = [&] {
		auto res = client.Get("/api/state");
		return res ? jsonNumber(res->body, "position") : -1.0;
	};
	obs_source_media_play_pause(source, false);
	// Frame by frame: the artist's line and the clock heard in that frame.
	const double stamps[] = {2.0, 4.0, 6.0, 8.0};
	std::vector<double> late;
	std::vector<uint8_t> shown;
	size_t next = 0;
	for (int frame = 0; frame < 60 * 11 && next < std::size(stamps); frame++) {
		waitTicks(1);
		const Picture p = render(source);
		const double at = heard();
		std::vector<uint8_t> row = p.region(layout.artist);
		if (!shown.empty() && row != shown && at > 1.0) {
			late.push_back(at - stamps[next]);
			next++;
		}
		shown = std::move(row);
	}
	ASSERT_EQ(late.size(), std::size(stamps)) << "every line was drawn";
	double worst = 0;
	for (double l : late)
		worst = std::max(worst, std::fabs(l));
	RecordProperty("worst_ms", std::to_string(worst * 1000));
	std::string each;
	for (double l : late)
		each += std::to_string(static_cast<int>(std::lround(l * 1000))) + " ";
	RecordProperty("late_ms", each);
	// A frame is 33 ms here (30 fps); the clock read after each picture, and the heard clock's own estimate
	// between the child's reports, add tens of milliseconds on a busy machine: held to three frames (the
	// card's smoothed clock was 150-190 ms late), the figures reported.
	EXPECT_LT(worst, 0.100) << "each line within a few frames of its stamp";
}
