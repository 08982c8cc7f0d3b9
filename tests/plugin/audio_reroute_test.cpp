#include "plugin_fixture.h"

using namespace plugintest;

namespace {

struct FrameCount
{
	std::atomic<long> frames{0};
};

void countFrames(void *param, obs_source_t *, const struct audio_data *audio, bool)
{
	static_cast<FrameCount *>(param)->frames += audio->frames;
}

} // namespace

// The stand-in media child pushes a tone while it plays; what reaches the source itself is counted.
class AudioReroute : public PluginTest
{
protected:
	obs_source_t *playingSource()
	{
		fixtures::makeAudio(dir / "A/a1.mp3");
		fixtures::makeAudio(dir / "A/a2.mp3");
		obs_source_t *source = createSource(settingsFor({fixtures::u8(dir.path())}));
		obs_source_add_audio_capture_callback(source, countFrames, &count);
		obs_source_media_play_pause(source, false);
		settle(source);
		return source;
	}

	void TearDown() override
	{
		for (obs_source_t *s : sources)
			obs_source_remove_audio_capture_callback(s, countFrames, &count);
		PluginTest::TearDown();
	}

	long framesOver(int ticksToWait)
	{
		const long before = count.frames;
		waitTicks(ticksToWait);
		return count.frames - before;
	}

	fixtures::TempDir dir;
	FrameCount count;
};

TEST_F(AudioReroute, PassesWhilePlayingOrPausedAndDropsWhileStopped)
{
	obs_source_t *source = playingSource();
	EXPECT_GT(framesOver(5), 0) << "playing";

	// The driver pauses and stops the child with the player; a child that sounds all the same shows
	// what the reroute itself lets through.
	fakeMedia(source)->soundAlways = true;
	control(source, "{\"cmd\":\"pause\"}");
	settle(source);
	EXPECT_GT(framesOver(5), 0) << "paused player";

	control(source, "{\"cmd\":\"stop\"}");
	settle(source);
	EXPECT_EQ(framesOver(5), 0) << "stopped player";

	fakeMedia(source)->soundAlways = false;
	control(source, "{\"cmd\":\"play\"}");
	settle(source);
	EXPECT_GT(framesOver(5), 0);
	obs_source_set_muted(childrenOf(source).media, true);
	waitTicks(2);
	EXPECT_EQ(framesOver(5), 0) << "muted child";
}

TEST_F(AudioReroute, EmptyPlaylistStaysSilent)
{
	obs_source_t *source = createSource(settingsFor({}));
	obs_source_add_audio_capture_callback(source, countFrames, &count);
	fakeMedia(source)->setState(OBS_MEDIA_STATE_PLAYING); // the child plays whatever it has
	EXPECT_EQ(framesOver(5), 0);
}

class AudioRerouteSurround : public AudioReroute
{
protected:
	void SetUp() override
	{
		HostSetup setup;
		setup.speakers = SPEAKERS_5POINT1;
		startHost(setup);
	}
};

TEST_F(AudioRerouteSurround, UsesTheHostsLayoutAndRate)
{
	obs_source_t *source = playingSource();
	EXPECT_GT(framesOver(5), 0);
	EXPECT_EQ(obs_source_get_speaker_layout(source), SPEAKERS_5POINT1);
	EXPECT_EQ(audio_output_get_channels(obs_get_audio()), 6u);
}
