#pragma once

#include "mix_recorder.h"
#include "real_ffmpeg_fixture.h"

#include <util/platform.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

// Tones played through the real "ffmpeg_source" in both media decks, and OBS's output mix as it comes
// out of the host: tones at 0.9 of full scale, each a whole number of cycles long, so that one track ends
// where the next begins (at a zero crossing) and any lost or inserted sound shows.

namespace fs = std::filesystem;

namespace tonemix {

constexpr double kRate = 48000.0;

// The amplitude of one frequency over `n` samples from `from` (Goertzel), n holding whole cycles of it.
inline double amplitude(const std::vector<float> &x, size_t from, size_t n, double hz)
{
	const double w = 2 * M_PI * hz / kRate, coeff = 2 * std::cos(w);
	double s1 = 0, s2 = 0;
	for (size_t i = from; i < from + n && i < x.size(); i++) {
		const double s0 = x[i] + coeff * s1 - s2;
		s2 = s1;
		s1 = s0;
	}
	return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2)) / static_cast<double>(n);
}

struct Sound
{
	size_t first = 0, last = 0; // first and last sample above 1 % of full scale
	size_t longestQuiet = 0;    // the longest run below 0.1 % between them
	float largestBend = 0;      // the largest second difference between them
};

inline Sound examine(const std::vector<float> &x)
{
	Sound s;
	size_t i = 0;
	while (i < x.size() && std::fabs(x[i]) < 0.01f)
		i++;
	size_t j = x.size();
	while (j > i && std::fabs(x[j - 1]) < 0.01f)
		j--;
	s.first = i;
	s.last = j ? j - 1 : 0;
	size_t run = 0;
	for (size_t k = i; k < j; k++) {
		run = std::fabs(x[k]) < 0.001f ? run + 1 : 0;
		s.longestQuiet = std::max(s.longestQuiet, run);
		if (k > i && k + 1 < j)
			s.largestBend = std::max(s.largestBend, std::fabs(x[k + 1] - 2 * x[k] + x[k - 1]));
	}
	return s;
}

} // namespace tonemix

using namespace tonemix;

class ToneMix : public RealFfmpeg
{
protected:
	void SetUp() override
	{
		RealFfmpeg::SetUp();
		if (!HasFatalFailure())
			audio_output_connect(obs_get_audio(), 0, nullptr, MixRecorder::take, &mix);
	}
	void TearDown() override
	{
		if (obs) {
			audio_output_disconnect(obs_get_audio(), 0, MixRecorder::take, &mix);
			// A deck's child resumed moments after its pause stamps its sound late: the host must never
			// wait for it (that delay would hold back every source's sound).
			for (const std::string &line : obs->log().lines())
				EXPECT_EQ(line.find("of audio buffering"), std::string::npos) << line;
		}
		RealFfmpeg::TearDown();
	}

	// A tone (at 0.9 of full scale unless said) in the format the name's extension gives; with a title
	// tag when one is given.
	fs::path tone(const std::string &name, double hz, double seconds, double level = 0.9,
		      const std::string &title = "")
	{
		const fs::path path = dir / "Tones" / name;
		fs::create_directories(path.parent_path());
		char expr[160];
		std::snprintf(expr, sizeof(expr), "aevalsrc=%g*sin(2*PI*%g*t)|%g*sin(2*PI*%g*t):s=48000:d=%g", level,
			      hz, level, hz, seconds);
		const std::string tag = title.empty() ? "" : " -metadata title='" + title + "'";
		fixtures::run("ffmpeg -v error -y -f lavfi -i '" + std::string(expr) + "'" + tag + " '" +
			      fixtures::shellPath(path) + "'");
		return path;
	}

	obs_source_t *play(int crossfadeMs, obs_data_t *settings = nullptr)
	{
		if (!settings)
			settings = settingsFor({fixtures::u8(dir / "Tones")}, false, false);
		obs_data_set_int(settings, "crossfade_ms", crossfadeMs);
		obs_source_t *source = createSource(settings);
		obs_source_set_volume(source, 1.0f);
		mix.on = true;
		obs_set_output_source(0, source);
		return source;
	}

	bool over(obs_source_t *source, int ms)
	{
		return waitFor([&] { return obs_source_media_get_state(source) == OBS_MEDIA_STATE_PLAYING; }, ms) &&
		       waitFor([&] { return obs_source_media_get_state(source) == OBS_MEDIA_STATE_STOPPED; }, ms);
	}

	MixRecorder mix;
};
