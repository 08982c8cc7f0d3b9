#include "audio_pump.h"

#include "player/track_mixer.h"

#include <util/platform.h>

#include <algorithm>
#include <chrono>

namespace {

// How far ahead of real time the stream is sent, and how often. A host mixes a source's audio some
// tens of milliseconds behind real time, so this is never late, and a fade or a cut is heard this soon.
constexpr uint64_t kAheadNs = 30000000;
constexpr auto kRound = std::chrono::milliseconds(4);
// Sound that stops for longer than this is a new stream when it comes back (after a pause, a stop, a
// child that took its time): it starts at its own moment, not where the old one left off.
constexpr uint64_t kBreakNs = 40000000;
constexpr size_t kPacketFrames = 1024;
// A stream starts once this much waits in the mixer (or the sound is shorter): a child delivers in
// packets of up to 85 ms (FLAC), not always on time, and what waits here covers a late one all through
// the stream. A fade or a cut still reaches it; only a pause is heard this much later.
constexpr uint64_t kStartNs = 100000000;

} // namespace

AudioPump::AudioPump(obs_source_t *source, TrackMixer &mixer) : source_(source), mixer_(mixer)
{
	buffer_.resize(mixer.channels() * kPacketFrames);
	thread_ = std::thread([this] { run(); });
}

AudioPump::~AudioPump()
{
	stop();
}

void AudioPump::wake()
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		woken_ = true;
	}
	cv_.notify_one();
}

void AudioPump::stop()
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		stop_ = true;
	}
	cv_.notify_one();
	if (thread_.joinable())
		thread_.join();
}

void AudioPump::run()
{
	std::unique_lock<std::mutex> lock(mutex_);
	while (!stop_) {
		cv_.wait_for(lock, kRound, [this] { return stop_ || woken_; });
		woken_ = false;
		if (stop_)
			break;
		lock.unlock();
		send(os_gettime_ns());
		lock.lock();
	}
}

void AudioPump::send(uint64_t now)
{
	const size_t channels = mixer_.channels();
	const uint32_t rate = mixer_.sampleRate();
	if (channels == 0 || rate == 0)
		return;
	auto at = [&](uint64_t frames) { return base_ + frames * 1000000000ull / rate; };
	if (flowing_ && at(sent_) + kBreakNs < now)
		flowing_ = false;
	const uint64_t until = now + kAheadNs;
	if (!flowing_) {
		bool ended = false;
		const size_t held = mixer_.leadHeld(ended);
		if (held == 0 || (!ended && held < kStartNs * rate / 1000000000ull))
			return;
	}
	while (true) {
		const uint64_t from = flowing_ ? at(sent_) : now;
		if (from >= until)
			break;
		size_t frames = static_cast<size_t>((until - from) * rate / 1000000000ull) + 1;
		if (frames > kPacketFrames)
			frames = kPacketFrames;
		float *planes[MAX_AV_PLANES] = {};
		for (size_t c = 0; c < channels && c < MAX_AV_PLANES; c++)
			planes[c] = buffer_.data() + c * kPacketFrames;
		size_t n = mixer_.pull(planes, frames);
		if (n == 0 && flowing_ && !padded_ && mixer_.finished()) {
			// The host drops a source's last sound when it does not fill the host's last mix of it:
			// silence after the end fills it.
			n = kPacketFrames;
			for (size_t c = 0; c < channels && c < MAX_AV_PLANES; c++)
				std::fill(planes[c], planes[c] + n, 0.0f);
			padded_ = true;
		} else if (n > 0) {
			padded_ = false;
		}
		if (n == 0)
			break;
		if (!flowing_) {
			flowing_ = true;
			base_ = now;
			sent_ = 0;
		}
		obs_source_audio out = {};
		for (size_t c = 0; c < channels && c < MAX_AV_PLANES; c++)
			out.data[c] = reinterpret_cast<const uint8_t *>(planes[c]);
		out.frames = static_cast<uint32_t>(n);
		out.speakers = static_cast<speaker_layout>(channels);
		out.format = AUDIO_FORMAT_FLOAT_PLANAR;
		out.samples_per_sec = rate;
		out.timestamp = at(sent_);
		obs_source_output_audio(source_, &out);
		sent_ += n;
	}
}
