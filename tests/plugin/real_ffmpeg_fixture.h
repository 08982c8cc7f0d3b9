#pragma once

#include "plugin_fixture.h"

#include <cmath>

using namespace plugintest;

// The module against the host's real "ffmpeg_source" (obs-ffmpeg), playing 2-second tones.
namespace realffmpeg {

struct AudioTap
{
	std::atomic<long> sourceFrames{0};
	std::atomic<long> mixPackets{0};
	std::mutex mutex;
	float mixPeak = 0;
	float peak()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return mixPeak;
	}
	void resetPeak()
	{
		std::lock_guard<std::mutex> lock(mutex);
		mixPeak = 0;
	}
};

inline void countSourceFrames(void *param, obs_source_t *, const struct audio_data *audio, bool)
{
	static_cast<AudioTap *>(param)->sourceFrames += audio->frames;
}

inline void measureMix(void *param, size_t, struct audio_data *audio)
{
	auto *tap = static_cast<AudioTap *>(param);
	const float *samples = reinterpret_cast<const float *>(audio->data[0]);
	float peak = 0;
	for (uint32_t i = 0; samples && i < audio->frames; i++)
		peak = std::max(peak, std::fabs(samples[i]));
	std::lock_guard<std::mutex> lock(tap->mutex);
	tap->mixPeak = std::max(tap->mixPeak, peak);
	tap->mixPackets++;
}

} // namespace realffmpeg

using namespace realffmpeg;

class RealFfmpeg : public PluginTest
{
protected:
	void SetUp() override
	{
		HostSetup setup;
		setup.media = false;
		setup.realFfmpeg = true;
		setup.module = module;
		startHost(setup);
		if (HasFatalFailure())
			return;
		for (int i = 1; i <= 3; i++) {
			const auto path = dir / ("Album/t" + std::to_string(i) + ".wav");
			std::filesystem::create_directories(path.parent_path());
			fixtures::run("sox -n -r 48000 -c 2 '" + fixtures::shellPath(path) + "' synth 2 sine " +
				      std::to_string(330 * i) + " vol 0.5");
		}
		audio_output_connect(obs_get_audio(), 0, nullptr, measureMix, &tap);
	}

	void TearDown() override
	{
		if (obs) {
			audio_output_disconnect(obs_get_audio(), 0, measureMix, &tap);
			for (obs_source_t *s : sources)
				obs_source_remove_audio_capture_callback(s, countSourceFrames, &tap);
		}
		PluginTest::TearDown();
	}

	obs_source_t *makeSource(bool loop = true, const char *behavior = nullptr)
	{
		obs_source_t *source = createSource(settingsFor({fixtures::u8(dir / "Album")}, false, loop, behavior));
		obs_source_add_audio_capture_callback(source, countSourceFrames, &tap);
		owner = source;
		return source;
	}

	std::string loadedFile()
	{
		obs_data_t *settings = obs_source_get_settings(heardChild());
		const std::string file = obs_data_get_string(settings, "local_file");
		obs_data_release(settings);
		return file;
	}

	std::string track(int i) { return fixtures::u8(dir / ("Album/t" + std::to_string(i) + ".wav")); }

	long framesOver(int ms)
	{
		const long before = tap.sourceFrames;
		std::this_thread::sleep_for(std::chrono::milliseconds(ms));
		return tap.sourceFrames - before;
	}

	obs_media_state childState() { return obs_source_media_get_state(heardChild()); }

	// Waits until the child plays and its sound reaches the source. A newer host starts the child a tick
	// or two after it is asked to; sound seen before then may still be the file's load.
	bool waitForSound()
	{
		if (!waitFor([&] { return childState() == OBS_MEDIA_STATE_PLAYING; }, 3000))
			return false;
		const long before = tap.sourceFrames;
		return waitFor([&] { return tap.sourceFrames > before; }, 3000);
	}

	std::string module = VESPER_MODULE_PATH;
	fixtures::TempDir dir;
	AudioTap tap;
	// The source under test: its heard media deck is the child the host's controls act on (the other
	// deck holds the next track, and the two change roles at a track change).
	obs_source_t *owner = nullptr;
	obs_source_t *heardChild() { return owner ? childrenOf(owner).media : nullptr; }
};

// The same with the test build of the module, whose scans can be held at their start.
class RealFfmpegHeldScans : public RealFfmpeg
{
protected:
	void SetUp() override
	{
		module = VESPER_SEAMS_MODULE_PATH;
		RealFfmpeg::SetUp();
		if (!HasFatalFailure()) {
			ASSERT_TRUE(seams.load());
		}
	}
	void TearDown() override
	{
		seams.reset();
		RealFfmpeg::TearDown();
	}
	Seams seams;
};
