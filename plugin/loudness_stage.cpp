#include "loudness_stage.h"

#include "overlay_source.h"
#include "library/loader.h"
#include "session/music_server.h"

#include <cmath>

namespace {

float linearGain(const ChosenGain &gain)
{
	return static_cast<float>(std::pow(10.0, gain.db / 20.0));
}

} // namespace

void LoudnessStage::setMode(MusicServer &player, LoudnessMode mode)
{
	mode_ = mode;
	player.loader().loudness().setMode(mode);
	stale_ = true; // worked out again at the next tick
}

void LoudnessStage::tick(MusicServer &player, const StateSnapshot &snap)
{
	if (mode_.load(std::memory_order_relaxed) == LoudnessMode::Off) {
		target_ = 1.0f;
		stale_ = false;
		version_ = ~0ull; // worked out again once on
		return;
	}
	LoudnessAnalyser &analysis = player.loader().loudness();
	if (!snap.hasTrack)
		return;
	if (snap.generation != generation_ || snap.track.path != path_) {
		generation_ = snap.generation;
		path_ = snap.track.path;
		stale_ = true;
		preferred_ = false;
	}
	// Nothing here waits for the analysis: what finds it busy is tried again at the next tick.
	if (!preferred_) {
		// This track and the next are learnt before any other.
		std::vector<std::string> first{path_};
		const std::vector<Track> next = player.upNext(1);
		if (!next.empty())
			first.push_back(next.front().path);
		preferred_ = analysis.tryPrefer(first);
	}
	const uint64_t version = analysis.version();
	if (!stale_ && version == version_)
		return;
	ChosenGain gain;
	if (!analysis.tryGainFor(path_, gain))
		return;
	stale_ = false;
	version_ = version;
	target_ = linearGain(gain);
}

bool LoudnessStage::settledGain(float &gain) const
{
	if (stale_)
		return false;
	gain = target_;
	return true;
}

bool LoudnessStage::gainForLoad(MusicServer &player, const std::string &path, float &gain)
{
	if (mode_.load(std::memory_order_relaxed) == LoudnessMode::Off) {
		gain = 1.0f;
		return true;
	}
	ChosenGain chosen;
	if (!player.loader().loudness().tryGainFor(path, chosen))
		return false;
	gain = linearGain(chosen);
	return true;
}

void updateLoudness(OverlaySource *s, obs_data_t *settings)
{
	if (s->loudness && s->musicServer)
		s->loudness->setMode(*s->musicServer, parseLoudnessMode(obs_data_get_string(settings, "loudness")));
}

void tickLoudness(OverlaySource *s, const StateSnapshot &snap)
{
	if (!s->loudness || !s->musicServer)
		return;
	s->loudness->tick(*s->musicServer, snap);
	// The heard deck plays the player's track: the tick's gain is its. Tried, never waited for.
	float gain = 1.0f;
	std::unique_lock<std::mutex> lock(s->mediaMutex, std::try_to_lock);
	if (lock.owns_lock() && s->playback && s->loudness->settledGain(gain))
		s->playback->setHeardGain(gain);
}
