#include "audio_pump.h"

#include "audio/track_mixer.h"
#include "library/platform.h"

#include <util/platform.h>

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
// Stretches kept beyond the next at most, and the calm after which one is given back.
constexpr uint32_t kMaxLead = 4;
constexpr uint64_t kCalmNs = 120 * kSecondNs;
// The thread wakes this long after the host is due to mix (its own timing wobbles by less), and takes the
// host's usual delay from the least of this long.
constexpr uint64_t kWakeMarginNs = 2000000;
constexpr uint64_t kDelayWindowNs = 2 * kSecondNs;
// The thread leaves once no stream has flowed and no wake has come for this long.
constexpr uint64_t kIdleNs = kSecondNs;

uint64_t framesToNs(uint64_t frames, uint32_t rate)
{
	return frames * kSecondNs / rate;
}

} // namespace

AudioPump::AudioPump(obs_source_t *source, TrackMixer &mixer) : source_(source), mixer_(mixer)
{
	buffer_.resize(mixer.channels() * kPacketFrames);
}

AudioPump::~AudioPump()
{
	stop();
}

void AudioPump::wake()
{
	// The decks' audio threads call this with every packet: while the thread runs it takes no lock, so a
	// child never waits for the pump (a busy machine would make its sound late). A thread that is just
	// leaving as this comes is started again by the next wake (the tick's, within a frame while playing).
	const uint64_t now = os_gettime_ns();
	if (wantedUntil_.load(std::memory_order_relaxed) < now + kIdleNs / 2)
		wantedUntil_.store(now + kIdleNs, std::memory_order_relaxed);
	if (running_.load(std::memory_order_acquire))
		return;
	std::lock_guard<std::mutex> lock(mutex_);
	if (stop_ || !obs_get_audio())
		return;
	if (leaving_) {
		rewoken_ = true;
		return;
	}
	if (running_)
		return;
	if (thread_.joinable())
		thread_.join(); // it has left the host's mix and only returns now
	mixedEnd_ = 0;
	coveredEnd_ = 0;
	running_ = true;
	try {
		thread_ = std::thread([this] { run(); });
	} catch (const std::system_error &) {
		running_ = false; // no thread to be had now: the next wake tries again
	}
}

void AudioPump::stop()
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		stop_ = true;
	}
	cv_.notify_one();
	if (thread_.joinable())
		thread_.join(); // it unhooks the host's mix before it leaves
}

bool AudioPump::leave(std::unique_lock<std::mutex> &lock)
{
	leaving_ = true;
	lock.unlock();
	obs_remove_raw_audio_callback(0, onMix, this); // returns once no call of it runs
	lock.lock();
	leaving_ = false;
	if (rewoken_ && !stop_) {
		rewoken_ = false;
		mixedEnd_ = 0;
		coveredEnd_ = 0;
		obs_add_raw_audio_callback(0, nullptr, onMix, this);
		return false;
	}
	running_ = false;
	return true;
}

// The host's audio thread, after each mix: notes which stretch that was and when, and whether our stream
// was in it whole (the host mixes a source whose sound falls short without it, and plays that sound a
// stretch later).
void AudioPump::onMix(void *param, size_t, struct audio_data *data)
{
	auto *pump = static_cast<AudioPump *>(param);
	const uint32_t rate = pump->mixer_.sampleRate();
	const uint64_t end = data->timestamp + framesToNs(data->frames, rate ? rate : 48000);
	const uint64_t provided = pump->provided_.load(std::memory_order_acquire);
	const uint64_t wall = os_gettime_ns();
	bool wake = false;
	{
		std::lock_guard<std::mutex> lock(pump->mutex_);
		wake = pump->mixedEnd_ == 0 || end > pump->coveredEnd_ + (end - data->timestamp) / 2;
		pump->mixedEnd_ = std::max(pump->mixedEnd_, end);
		pump->stretch_ = end - data->timestamp;
		// The least delay of this window and the last (so that one late mix never stands for the rest).
		const uint64_t delay = wall > end ? wall - end : 0;
		if (wall > pump->delaySince_ + kDelayWindowNs) {
			pump->lastWindowDelay_ = pump->windowDelay_;
			pump->windowDelay_ = delay;
			pump->delaySince_ = wall;
		}
		pump->windowDelay_ = std::min(pump->windowDelay_, delay);
		pump->delay_ = std::min(pump->windowDelay_, pump->lastWindowDelay_);
		if (provided != 0 && provided + kHairNs < end)
			pump->skipped_++;
		pump->resync_ = pump->resync_ || wake;
	}
	if (wake)
		pump->cv_.notify_one();
}

void AudioPump::run()
{
	nameThisThread("vmv-pump");
	obs_add_raw_audio_callback(0, nullptr, onMix, this);
	std::unique_lock<std::mutex> lock(mutex_);
	for (;;) {
		if (stop_) {
			leave(lock);
			return;
		}
		if (!flowing_ && os_gettime_ns() > wantedUntil_.load(std::memory_order_relaxed) && leave(lock))
			return;
		if (mixedEnd_ == 0) {
			cv_.wait_for(lock, std::chrono::nanoseconds(kIdleNs),
				     [this] { return stop_ || mixedEnd_ != 0; });
			continue;
		}
		// The newest stretch the host has mixed by now, had it kept its time.
		const uint64_t now = os_gettime_ns();
		const uint64_t stretch = stretch_;
		const uint64_t mixed = mixedEnd_;
		uint64_t end = mixed;
		if (now > end + delay_ + kWakeMarginNs)
			end += (now - end - delay_ - kWakeMarginNs) / stretch * stretch;
		const uint64_t due = end + delay_ + kWakeMarginNs; // when the thread was to wake for it
		const uint32_t skipped = skipped_;
		skipped_ = 0;
		resync_ = false;
		coveredEnd_ = end;
		lock.unlock();
		send(end, mixed, stretch, skipped, now > due ? now - due : 0);
		lock.lock();
		// Next, just after the host is due to mix the stretch after that one.
		const uint64_t next = end + stretch + delay_ + kWakeMarginNs;
		const uint64_t after = os_gettime_ns();
		if (next > after)
			cv_.wait_for(lock, std::chrono::nanoseconds(next - after), [this] { return stop_ || resync_; });
	}
}

void AudioPump::endStream()
{
	lastEnd_ = base_ + framesToNs(sent_, mixer_.sampleRate());
	flowing_ = false;
	starved_ = 0;
	provided_.store(0, std::memory_order_release);
}

void AudioPump::send(uint64_t mixedEnd, uint64_t reallyMixed, uint64_t stretch, uint32_t skipped, uint64_t lateNs)
{
	const size_t channels = mixer_.channels();
	const uint32_t rate = mixer_.sampleRate();
	if (channels == 0 || rate == 0 || stretch == 0)
		return;
	const uint64_t now = os_gettime_ns();
	auto at = [&](uint64_t n) { return base_ + framesToNs(n, rate); };

	uint32_t lead = lead_.load(std::memory_order_relaxed);
	if (flowing_ && skipped > 0) {
		// The host mixed stretches without our sound: it plays what we sent that much later, and so
		// does the stream from now on. One more stretch in reserve keeps the next late wake unheard.
		base_ += skipped * stretch;
		mixer_.heardLater(skipped * stretch);
		lead = std::min(lead + 1, kMaxLead);
		calmSince_ = now;
	} else if (lateNs > stretch * 6 / 10) {
		// Woken this late, the next wake may come too late: a stretch more in reserve now.
		lead = std::min(lead + 1, kMaxLead);
		calmSince_ = now;
	} else if (lead > 0 && now > calmSince_ + kCalmNs) {
		lead--; // calm for a while: the reserve shrinks by one (this time less is sent)
		calmSince_ = now;
	}
	lead_.store(lead, std::memory_order_relaxed);

	// The host mixes [mixedEnd, mixedEnd + stretch) next; our sound reaches `lead` stretches beyond.
	uint64_t until = mixedEnd + stretch * (1 + lead) + kHairNs;
	if (flowing_ && at(sent_) + kHairNs < reallyMixed) {
		// Mixed past all we had sent: what comes now is heard from there.
		mixer_.heardLater(reallyMixed - at(sent_));
		base_ += reallyMixed - at(sent_);
	}
	if (!flowing_) {
		// A new stream starts a stretch after the one the host mixes next (and a hair after a stretch
		// boundary: the host rounds them to whole nanoseconds), so that a wake that comes late never
		// places it where the host has mixed already (the host would then wait longer for every source).
		const uint64_t start = mixedEnd + stretch + kHairNs;
		if (lastEnd_ != 0 && start < lastEnd_ + kRestartNs)
			return;
		bool complete = false;
		const size_t held = mixer_.available(complete);
		if (held == 0 || (!complete && framesToNs(held, rate) < kReserveNs))
			return;
		flowing_ = true;
		base_ = start;
		sent_ = 0;
		starved_ = 0;
		until = std::max(until, start + stretch);
	}
	bool ending = false;
	bool sounded = false; // sound went out in this stretch
	// (Frames to the nearest: the host's stretch ends and ours may differ by a nanosecond's rounding.)
	while (at(sent_) + framesToNs(1, rate) / 2 < until) {
		const auto want = static_cast<size_t>(std::clamp<uint64_t>(
			((until - at(sent_)) * rate + kSecondNs / 2) / kSecondNs, 1, kPacketFrames));
		float *planes[MAX_AV_PLANES] = {};
		for (size_t c = 0; c < channels && c < MAX_AV_PLANES; c++)
			planes[c] = buffer_.data() + c * kPacketFrames;
		size_t n = 0;
		if (!ending && (starved_ == 0 || refilled()))
			n = mixer_.pull(planes, want, at(sent_));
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
		sent_ += want;
		// Said before it is handed over: a mix that sees it has it (the other way round, a mix between
		// the two would count as one without our sound).
		provided_.store(at(sent_), std::memory_order_release);
		obs_source_output_audio(source_, &out);
	}
	if (ending)
		endStream();
}

// Sound that came late is heard again once the reserve is back (or its track has no more to give).
bool AudioPump::refilled() const
{
	bool complete = false;
	const size_t held = mixer_.available(complete);
	return complete || framesToNs(held, mixer_.sampleRate()) >= kReserveNs || !mixer_.awaited();
}
