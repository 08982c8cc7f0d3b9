#include "loudness_stage.h"

#include "overlay_source.h"
#include "library/loader.h"
#include "player/music_server.h"

#include <cmath>

namespace {

constexpr double kRampSeconds = 0.020;

float linearGain(const ChosenGain &gain)
{
	return static_cast<float>(std::pow(10.0, gain.db / 20.0));
}

} // namespace

LoudnessStage::LoudnessStage()
{
	buffer_.reserve(8 * 4096); // eight channels of a large packet
}

void LoudnessStage::setMode(MusicServer &player, LoudnessMode mode)
{
	mode_ = mode;
	player.loader().loudness().setMode(mode);
	stale_ = true; // worked out again at the next tick
}

void LoudnessStage::tick(MusicServer &player)
{
	if (mode_.load(std::memory_order_relaxed) == LoudnessMode::Off) {
		target_ = 1.0f;
		return;
	}
	LoudnessAnalyser &analysis = player.loader().loudness();
	const StateSnapshot snap = player.snapshot();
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

void LoudnessStage::trackLoaded(MusicServer &player, const std::string &path)
{
	if (mode_.load(std::memory_order_relaxed) == LoudnessMode::Off)
		return;
	ChosenGain gain;
	if (!player.loader().loudness().tryGainFor(path, gain))
		return; // the tick works it out
	target_ = linearGain(gain);
	loads_.fetch_add(1, std::memory_order_release); // after the target: the audio thread sees both
}

void LoudnessStage::process(const struct audio_data *audio, size_t channels, uint32_t sampleRate, obs_source_audio &out)
{
	if (mode_.load(std::memory_order_relaxed) == LoudnessMode::Off) {
		ramp_.reset();
		for (size_t i = 0; i < MAX_AV_PLANES; i++)
			out.data[i] = audio->data[i];
		return;
	}
	const size_t frames = audio->frames;
	if (buffer_.size() < channels * frames)
		buffer_.resize(channels * frames);
	float *planes[MAX_AV_PLANES] = {};
	for (size_t c = 0; c < channels && c < MAX_AV_PLANES; c++) {
		planes[c] = buffer_.data() + c * frames;
		const auto *in = reinterpret_cast<const float *>(audio->data[c]);
		if (in)
			std::copy(in, in + frames, planes[c]);
		else
			std::fill(planes[c], planes[c] + frames, 0.0f);
	}
	// A new file starts at its own gain, so a loud track is never heard at a quiet one's: the sound changes
	// there anyway (after a pause in the stream, or a cut). So does sound after a pause in the stream.
	const uint64_t loads = loads_.load(std::memory_order_acquire);
	const uint64_t gapNs = 30000000;
	if (loads != seenLoads_ || audio->timestamp > lastEnd_ + gapNs || audio->timestamp + gapNs < lastEnd_)
		ramp_.reset();
	seenLoads_ = loads;
	lastEnd_ = audio->timestamp + static_cast<uint64_t>(frames) * 1000000000ull / (sampleRate ? sampleRate : 48000);
	ramp_.apply(planes, channels, frames, target_.load(std::memory_order_relaxed),
		    static_cast<size_t>(sampleRate * kRampSeconds));
	for (size_t i = 0; i < MAX_AV_PLANES; i++)
		out.data[i] = reinterpret_cast<const uint8_t *>(planes[i]);
}

void updateLoudness(OverlaySource *s, obs_data_t *settings)
{
	if (s->loudness && s->musicServer)
		s->loudness->setMode(*s->musicServer, parseLoudnessMode(obs_data_get_string(settings, "loudness")));
}

void tickLoudness(OverlaySource *s)
{
	if (s->loudness && s->musicServer)
		s->loudness->tick(*s->musicServer);
}
