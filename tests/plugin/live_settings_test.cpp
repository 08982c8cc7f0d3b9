#include "tone_mix.h"

#include <util/platform.h>

// Settings changed while the music plays, as OBS's output mix and the source's own state show them: what
// applies as it is (the same track on at its position, no silence in the mix), what rescans with the
// current track playing on, and what stops as every update of the specified settings does.

namespace {

struct Change
{
	const char *key;
	enum Kind
	{
		Int,
		Bool,
		Text
	} kind;
	long long number;
	const char *text;
};

void apply(obs_data_t *settings, const Change &c)
{
	switch (c.kind) {
	case Change::Int:
		obs_data_set_int(settings, c.key, c.number);
		break;
	case Change::Bool:
		obs_data_set_bool(settings, c.key, c.number != 0);
		break;
	case Change::Text:
		obs_data_set_string(settings, c.key, c.text);
		break;
	}
}

// Changes beyond the specified settings: applied as they are in either mode.
const Change kBeyond[] = {
	{"crossfade_ms", Change::Int, 2000, nullptr},
	{"loudness", Change::Text, 0, "track"},
	{"now_playing_template", Change::Text, 0, "{title}"},
	{"resume", Change::Bool, 0, nullptr},
	{"card", Change::Text, 0, "builtin"},
	{"crossfade_ms", Change::Int, 0, nullptr},
	{"loudness", Change::Text, 0, "off"},
};
// The specified ones that "keep playing" applies as they are too.
const Change kSpecifiedLive[] = {
	{"width", Change::Int, 700, nullptr},
	{"height", Change::Int, 300, nullptr},
	{"css", Change::Text, 0, "body { margin: 4px; }"},
	{"shuffle", Change::Bool, 1, nullptr},
	{"loop", Change::Bool, 0, nullptr},
	{"playback_behavior", Change::Text, 0, "always_play"},
	{"shuffle", Change::Bool, 0, nullptr},
};

} // namespace

class LiveSettings : public ToneMix
{
protected:
	void SetUp() override
	{
		ToneMix::SetUp();
		if (HasFatalFailure())
			return;
		tone("1.flac", 400, 40, 0.9, "First Light");
		tone("2.flac", 600, 40, 0.9, "Second Wind");
	}

	obs_source_t *start(const char *mode)
	{
		obs_data_t *settings = settingsFor({fixtures::u8(dir / "Tones")}, false, true);
		obs_data_set_string(settings, "on_settings_change", mode);
		obs_source_t *source = play(0, settings);
		owner = source;
		port = serverPort(source); // kept: a card drawn by the source itself has no page child to read it from
		EXPECT_TRUE(waitFor([&] { return obs_source_media_get_time(source) > 300; }));
		return source;
	}

	void change(obs_source_t *source, const Change &c)
	{
		obs_data_t *settings = obs_source_get_settings(source);
		apply(settings, c);
		updateSource(source, settings);
	}

	// The track plays on: the same one, later than before, and still playing a few frames on.
	void expectPlaysOn(obs_source_t *source, const std::string &title, int64_t before, const char *what)
	{
		waitTicks(5);
		EXPECT_EQ(obs_source_media_get_state(source), OBS_MEDIA_STATE_PLAYING) << what;
		EXPECT_EQ(jsonString(currentState(), "title"), title) << what;
		EXPECT_GE(obs_source_media_get_time(source), before) << what << ": not started again";
	}

	std::string currentState()
	{
		httplib::Client client("127.0.0.1", port);
		auto res = client.Get("/api/state");
		return res ? res->body : std::string();
	}
	int port = 0;

	// The longest stretch of silence in the mix since the music first sounded, in milliseconds.
	double longestQuietMs()
	{
		const Sound s = examine(mix.copy());
		return static_cast<double>(s.longestQuiet) * 1000.0 / kRate;
	}
};

class LiveSettingsEachMode : public LiveSettings, public ::testing::WithParamInterface<const char *>
{
};
INSTANTIATE_TEST_SUITE_P(Modes, LiveSettingsEachMode, ::testing::Values("restart", "keep_playing"));

TEST_P(LiveSettingsEachMode, SettingsBeyondTheSpecifiedOnesApplyWithoutAStop)
{
	obs_source_t *source = start(GetParam());
	const std::string title = jsonString(state(source), "title");
	ASSERT_FALSE(title.empty());
	std::vector<Change> changes(std::begin(kBeyond), std::end(kBeyond));
	const std::string folder = fixtures::u8(dir / "now playing");
	changes.push_back({"now_playing_folder", Change::Text, 0, folder.c_str()});
	for (const Change &c : changes) {
		const int64_t before = obs_source_media_get_time(source);
		change(source, c);
		expectPlaysOn(source, title, before, c.key);
	}
	// The now-playing files, asked for while the music played, are written at once.
	EXPECT_TRUE(waitFor([&] {
		std::ifstream in(dir / "now playing" / "now-playing.txt");
		std::string line;
		std::getline(in, line);
		return line == title;
	}));
	EXPECT_LE(longestQuietMs(), 5.0);
}

// "Keep playing": the card's size, its CSS, shuffle, loop and the visibility behaviour apply at once too;
// the source has its new size in the next frame, and the mix has no gap.
TEST_F(LiveSettings, KeepPlayingAppliesTheSpecifiedSettingsAsTheyAre)
{
	obs_source_t *source = start("keep_playing");
	const std::string title = jsonString(state(source), "title");
	for (const Change &c : kSpecifiedLive) {
		const int64_t before = obs_source_media_get_time(source);
		obs_data_t *settings = obs_source_get_settings(source);
		apply(settings, c);
		obs_source_update(source, settings); // applied by the host at its next frame
		obs_data_release(settings);
		// The host applies an update at its next frame: the size is the new one by the frame after.
		const uint32_t width = std::string(c.key) == "width" ? 700 : obs_source_get_width(source);
		const uint32_t height = std::string(c.key) == "height" ? 300 : obs_source_get_height(source);
		waitTicks(2);
		EXPECT_EQ(obs_source_get_width(source), width) << c.key;
		EXPECT_EQ(obs_source_get_height(source), height) << c.key;
		settle(source);
		expectPlaysOn(source, title, before, c.key);
	}
	EXPECT_TRUE(jsonHas(state(source), "\"loop\":false"));
	EXPECT_LE(longestQuietMs(), 5.0);
	RecordProperty("longest_quiet_ms", std::to_string(longestQuietMs()));
}

// "Restart", the default: a change of a specified setting, or an update that changes nothing, rescans and
// stops as every update does.
TEST_F(LiveSettings, RestartStopsForTheSpecifiedSettingsAndForAnUnchangedUpdate)
{
	for (const Change &c : {Change{"width", Change::Int, 700, nullptr}, Change{"css", Change::Text, 0, ""}}) {
		obs_source_t *source = start("restart");
		change(source, c);
		EXPECT_TRUE(waitFor([&] { return obs_source_media_get_state(source) == OBS_MEDIA_STATE_STOPPED; }))
			<< c.key;
		obs_set_output_source(0, nullptr);
		obs_source_release(source);
		sources.clear();
		obs_wait_for_destroy_queue();
	}
	obs_source_t *source = start("restart");
	obs_data_t *same = obs_source_get_settings(source);
	updateSource(source, same);
	EXPECT_TRUE(waitFor([&] { return obs_source_media_get_state(source) == OBS_MEDIA_STATE_STOPPED; }));
}

// Track names and following rescan the library while the current track plays on (its name from its tags
// now); with "keep playing", so does a playlist that still holds the current track, and one that does not
// stops at the start of its own order.
TEST_F(LiveSettings, RescansLetTheCurrentTrackPlayOn)
{
	obs_source_t *source = start("restart");
	ASSERT_EQ(jsonString(state(source), "title"), "1");
	int64_t before = obs_source_media_get_time(source);
	change(source, {"track_names", Change::Text, 0, "tags"});
	EXPECT_TRUE(waitFor([&] { return jsonString(state(source), "title") == "First Light"; }));
	expectPlaysOn(source, "First Light", before, "track names");
	before = obs_source_media_get_time(source);
	change(source, {"follow_folders", Change::Bool, 0, nullptr});
	expectPlaysOn(source, "First Light", before, "following");

	tone("More/3.flac", 800, 5, 0.9, "Third Eye");
	const std::string more = fixtures::u8(dir / "Tones" / "More");
	change(source, {"on_settings_change", Change::Text, 0, "keep_playing"});
	obs_data_t *settings = obs_source_get_settings(source);
	obs_data_t *grown = settingsFor({fixtures::u8(dir / "Tones"), more}, false, true);
	obs_data_apply(settings, grown);
	obs_data_release(grown);
	before = obs_source_media_get_time(source);
	updateSource(source, settings);
	EXPECT_TRUE(waitFor([&] { return jsonHas(state(source), "\"queueLength\":3"); }));
	expectPlaysOn(source, "First Light", before, "a playlist that holds the current track");
	EXPECT_LE(longestQuietMs(), 5.0);

	settings = obs_source_get_settings(source);
	obs_data_t *other = settingsFor({more}, false, true);
	obs_data_apply(settings, other);
	obs_data_release(other);
	updateSource(source, settings);
	EXPECT_TRUE(waitFor([&] { return obs_source_media_get_state(source) == OBS_MEDIA_STATE_STOPPED; }));
	EXPECT_EQ(jsonString(state(source), "title"), "Third Eye");
	EXPECT_TRUE(jsonHas(state(source), "\"queueLength\":1"));
}
