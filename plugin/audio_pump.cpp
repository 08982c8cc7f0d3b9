#include "audio_pump.h"

#include "player/track_mixer.h"

#include <algorithm>

namespace {

constexpr uint64_t kSecondNs = 1000000000ull;
// A stream starts once this much waits in the mixer (or the sound is shorter): a child delivers in
// packets of up to 85 ms (FLAC), not always on time, and what waits here covers a late one all through
// the stream. A fade or a cut still reaches it; only a pause is heard this much later. A stream whose
// sound comes late all the same is held with silence until this much waits again.
constexpr uint64_t kReserveNs = 100000000;
// The host moves a source's timestamps that land within 70 ms of where its last sound ended onto that
// end: a new stream starts later than that, or it would be placed where the host has mixed already.
constexpr uint64_t kRestartNs = 75000000;
// Silence held in for late sound for longer than this ends the stream.
constexpr uint64_t kStarveNs = 300000000;
constexpr size_t kPacketFrames = 1024;
constexpr uint64_t kHairNs = 1000; // well under one frame

uint64_t framesToNs(uint64_t frames, uint32_t rate)
{
	return frames * kSecondNs / rate;
}

} // namespace

AudioPump::AudioPump(obs_source_t *source, TrackMixer &mixer) : source_(source), mixer_(mixer)
{
	buffer_.resize(mixer.channels() * kPacketFrames);
	thread_ = std::thread([this] { run(); });
	if (obs_get_audio()) {
		obs_add_raw_audio_callback(0, nullptr, onMix, this);
		connected_ = true;
	}
}

AudioPump::~AudioPump()
{
	stop();
}

void AudioPump::stop()
{
	if (connected_) {
		obs_remove_raw_audio_callback(0, onMix, this); // returns once no call of it runs
		connected_ = false;
	}
	{
		std::lock_guard<std::mutex> lock(mutex_);
		stop_ = true;
	}
	cv_.notify_one();
	if (thread_.joinable())
		thread_.join();
}

// The host's audio thread, after each mix: only notes which stretch that was.
void AudioPump::onMix(void *param, size_t, struct audio_data *data)
{
	auto *pump = static_cast<AudioPump *>(param);
	{
		std::lock_guard<std::mutex> lock(pump->mutex_);
		pump->mixed_ = data->timestamp;
		pump->mixedFrames_ = data->frames;
	}
	pump->cv_.notify_one();
}

void AudioPump::run()
{
	std::unique_lock<std::mutex> lock(mutex_);
	while (true) {
		cv_.wait(lock, [this] { return stop_ || mixed_ != 0; });
		if (stop_)
			break;
		const uint64_t mixed = mixed_;
		const uint32_t frames = mixedFrames_;
		mixed_ = 0;
		lock.unlock();
		send(mixed, frames);
		lock.lock();
	}
}

void AudioPump::endStream()
{
	lastEnd_ = base_ + framesToNs(sent_, mixer_.sampleRate());
	flowing_ = false;
	starved_ = 0;
}

void AudioPump::send(uint64_t mixed, uint32_t frames)
{
	const size_t channels = mixer_.channels();
	const uint32_t rate = mixer_.sampleRate();
	if (channels == 0 || rate == 0 || frames == 0)
		return;
	auto at = [&](uint64_t n) { return base_ + framesToNs(n, rate); };
	// The host mixes [next, until) next. Its stretches' ends are rounded to whole nanoseconds, a new
	// stream starts a hair after `next` so that it never counts as late (the host would then wait longer
	// for every source's sound).
	const uint64_t next = mixed + framesToNs(frames, rate) + kHairNs;
	const uint64_t until = next + framesToNs(frames, rate);
	// A stream that fell behind the mix (this thread was held up for a whole stretch) ends there: what
	// it would send now belongs where the host has mixed already.
	if (flowing_ && at(sent_) + framesToNs(1, rate) < next - kHairNs)
		endStream();
	if (!flowing_) {
		if (lastEnd_ != 0 && next < lastEnd_ + kRestartNs)
			return;
		bool ended = false;
		const size_t held = mixer_.leadHeld(ended);
		if (held == 0 || (!ended && framesToNs(held, rate) < kReserveNs))
			return;
		flowing_ = true;
		base_ = next;
		sent_ = 0;
		starved_ = 0;
	}
	bool ending = false;
	bool sounded = false; // sound went out in this stretch
	while (at(sent_) < until) {
		const auto want = static_cast<size_t>(std::clamp<uint64_t>(
			((until - at(sent_)) * rate + kSecondNs - 1) / kSecondNs, 1, kPacketFrames));
		float *planes[MAX_AV_PLANES] = {};
		for (size_t c = 0; c < channels && c < MAX_AV_PLANES; c++)
			planes[c] = buffer_.data() + c * kPacketFrames;
		size_t n = 0;
		if (!ending && (starved_ == 0 || refilled()))
			n = mixer_.pull(planes, want);
		if (n < want) {
			// Late sound is waited for with silence (the stream goes on, its timing unbroken). Sound that
			// ends (the last track, a pause, a stop) ends the stream: where it ends within the stretch, the
			// rest is silence (the host drops a source's sound that does not fill its last mix of it);
			// every stretch before was filled whole.
			for (size_t c = 0; c < channels && c < MAX_AV_PLANES; c++)
				std::fill(planes[c] + n, planes[c] + want, 0.0f);
			if (!ending && mixer_.awaited()) {
				starved_ += want - n;
				ending = framesToNs(starved_, rate) > kStarveNs;
			} else {
				ending = true;
			}
		} else {
			starved_ = 0;
		}
		if (ending && !sounded && n == 0)
			break;
		sounded = sounded || n > 0;
		obs_source_audio out = {};
		for (size_t c = 0; c < channels && c < MAX_AV_PLANES; c++)
			out.data[c] = reinterpret_cast<const uint8_t *>(planes[c]);
		out.frames = static_cast<uint32_t>(want);
		out.speakers = static_cast<speaker_layout>(channels);
		out.format = AUDIO_FORMAT_FLOAT_PLANAR;
		out.samples_per_sec = rate;
		out.timestamp = at(sent_);
		obs_source_output_audio(source_, &out);
		sent_ += want;
	}
	if (ending)
		endStream();
}

// Sound that came late is heard again once the reserve is back (or its track has no more to give).
bool AudioPump::refilled() const
{
	bool ended = false;
	const size_t held = mixer_.leadHeld(ended);
	return ended || framesToNs(held, mixer_.sampleRate()) >= kReserveNs || !mixer_.awaited();
}
