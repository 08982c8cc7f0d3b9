#include "track_mixer.h"

#include <algorithm>
#include <cmath>

namespace {

// A new gain while sound flows turns over this long; a cut fades what was left over this long.
constexpr double kRampSeconds = 0.020;
constexpr double kCutSeconds = 0.010;
// What a deck may hold before its sound is heard: far more than a paused child delivers.
constexpr double kCapacitySeconds = 4.0;
// A gapless join whose two sides do not meet (a decoder that drops or pads a few samples at a file's end)
// is blended over this long instead of jumping; the last this-many frames of a track wait for its end.
constexpr double kJoinSeconds = 0.002;
// The two sides meet when the join bends the wave no more than the old track's own end does (or than
// this, for a smooth end): the second difference across it.
constexpr float kJoinBend = 0.05f;
constexpr double kPi = 3.14159265358979323846;

} // namespace

void TrackMixer::configure(size_t channels, uint32_t sampleRate)
{
	std::lock_guard<std::mutex> lock(mutex_);
	channels_ = std::min(channels, AudioFifo::kMaxChannels);
	rate_ = sampleRate ? sampleRate : 48000;
	for (AudioFifo &fifo : fifo_)
		fifo.configure(channels_, static_cast<size_t>(rate_ * kCapacitySeconds));
}

void TrackMixer::push(size_t deck, const float *const *planes, size_t frames)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (deck >= kDecks || role_[deck] == Role::Off || role_[deck] == Role::Draining)
		return;
	fifo_[deck].push(planes, frames);
	ended_[deck] = false; // sound after an end: that end belonged to an earlier file
	silenced_[deck] = false;
}

void TrackMixer::ended(size_t deck)
{
	std::lock_guard<std::mutex> lock(mutex_);
	// A holding deck's child is stopped on purpose: that is no end of its track.
	if (deck < kDecks && role_[deck] != Role::Holding)
		ended_[deck] = true;
}

void TrackMixer::cut(size_t deck)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (deck >= kDecks)
		return;
	// Paused, nothing was being heard: nothing to fade out either.
	const auto keep = paused_ ? 0 : static_cast<size_t>(rate_ * kCutSeconds);
	const int d = static_cast<int>(deck);
	if (lead_ == d) {
		// The same deck goes on with other sound: its old sound's first moments, faded, then the new.
		fifo_[deck].fadeOutAfter(keep);
		if (next_ != kNone) {
			fifo_[next_].clear();
			role_[next_] = Role::Off;
			next_ = kNone;
		}
	} else if (lead_ == kNone) {
		fifo_[deck].clear();
		lead_ = d;
	} else {
		// What is heard fades out and takes nothing more; this deck follows it.
		if (next_ != kNone && next_ != d) {
			fifo_[next_].clear();
			role_[next_] = Role::Off;
		}
		fifo_[lead_].fadeOutAfter(keep);
		role_[lead_] = Role::Draining;
		ended_[lead_] = true;
		fifo_[deck].clear();
		next_ = d;
		fadeTotal_ = 0;
	}
	role_[deck] = Role::Heard;
	ended_[deck] = false;
}

void TrackMixer::hold(size_t deck)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (deck >= kDecks || lead_ == static_cast<int>(deck) || next_ == static_cast<int>(deck))
		return;
	fifo_[deck].clear();
	role_[deck] = Role::Holding;
	ended_[deck] = false;
	jump_[deck] = true;
}

void TrackMixer::release(size_t deck)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (deck >= kDecks)
		return;
	fifo_[deck].clear();
	role_[deck] = Role::Off;
	if (next_ == static_cast<int>(deck))
		next_ = kNone;
	if (lead_ == static_cast<int>(deck)) {
		lead_ = next_;
		next_ = kNone;
	}
}

void TrackMixer::drop(size_t deck)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (deck < kDecks && role_[deck] != Role::Holding) {
		fifo_[deck].clear();
		silenced_[deck] = true;
	}
}

void TrackMixer::follow(size_t deck, size_t fadeFrames, size_t delayFrames)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (deck >= kDecks || lead_ == static_cast<int>(deck))
		return;
	if (next_ != kNone && next_ != static_cast<int>(deck))
		finishTakeover();
	ended_[deck] = false;
	role_[deck] = Role::Heard;
	if (lead_ == kNone) {
		lead_ = static_cast<int>(deck);
		return;
	}
	next_ = static_cast<int>(deck);
	fadeTotal_ = fadeFrames;
	fadeDone_ = 0;
	delay_ = fadeFrames > 0 ? delayFrames : 0;
}

void TrackMixer::setPaused(bool paused)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (paused && !paused_) {
		for (size_t d = 0; d < kDecks; d++)
			if (role_[d] == Role::Heard || role_[d] == Role::Draining)
				fifo_[d].clear();
	}
	paused_ = paused;
}

void TrackMixer::silence(size_t deck)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (deck >= kDecks)
		return;
	for (size_t d = 0; d < kDecks; d++) {
		if (role_[d] == Role::Holding)
			continue;
		fifo_[d].clear();
		role_[d] = Role::Off;
	}
	lead_ = static_cast<int>(deck);
	next_ = kNone;
	role_[deck] = Role::Heard;
	ended_[deck] = false;
	silenced_[deck] = true;
}

void TrackMixer::setGain(size_t deck, float gain, bool jump)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (deck >= kDecks)
		return;
	gain_[deck] = gain;
	jump_[deck] = jump_[deck] || jump;
}

size_t TrackMixer::held(size_t deck) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return deck < kDecks ? fifo_[deck].size() : 0;
}

bool TrackMixer::heard(size_t deck) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return lead_ == static_cast<int>(deck) || next_ == static_cast<int>(deck);
}

bool TrackMixer::awaited() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (lead_ == kNone || paused_ || silenced_[lead_])
		return false;
	return !ended_[lead_] || fifo_[lead_].size() > 0 || next_ != kNone;
}

size_t TrackMixer::leadHeld(bool &ended) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	ended = lead_ != kNone && ended_[lead_];
	return lead_ != kNone ? fifo_[lead_].size() : 0;
}

int TrackMixer::lead() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return lead_;
}

// mutex_ held: the old lead is done with; the deck that took over is heard alone.
void TrackMixer::finishTakeover()
{
	fifo_[lead_].clear();
	role_[lead_] = Role::Off;
	lead_ = next_;
	next_ = kNone;
}

// mutex_ held: whether the lead's last frames and the next's first follow each other without a bend
// the old track's end does not have itself (the lead holds `left` frames, the next at least as many).
bool TrackMixer::meets(size_t left) const
{
	const AudioFifo &a = fifo_[lead_], &b = fifo_[next_];
	const float ga = gain_[lead_], gb = gain_[next_];
	for (size_t c = 0; c < channels_; c++) {
		float own = kJoinBend;
		for (size_t i = 1; i + 1 < left; i++)
			own = std::max(own, std::fabs(a.at(c, i + 1) - 2 * a.at(c, i) + a.at(c, i - 1)) * ga);
		const float last = a.at(c, left - 1) * ga, first = b.at(c, 0) * gb;
		const float before = left > 1 ? a.at(c, left - 2) * ga : last;
		const float after = b.size() > 1 ? b.at(c, 1) * gb : first;
		if (std::fabs(first - 2 * last + before) > own * 1.5f ||
		    std::fabs(after - 2 * first + last) > own * 1.5f)
			return false;
	}
	return true;
}

// mutex_ held: the lead's last `frames` blended into the next's first as many, a straight line from one
// to the other.
size_t TrackMixer::blend(float *const *out, size_t offset, size_t frames)
{
	take(next_, out, offset, frames);
	float *mine[AudioFifo::kMaxChannels] = {};
	scratchPlanes(mine, frames);
	take(lead_, mine, 0, frames);
	for (size_t i = 0; i < frames; i++) {
		const float t = static_cast<float>(i + 1) / static_cast<float>(frames + 1);
		for (size_t c = 0; c < channels_; c++)
			out[c][offset + i] = mine[c][i] * (1.0f - t) + out[c][offset + i] * t;
	}
	return frames;
}

// mutex_ held: planes of `frames` in the scratch buffer, for the outgoing side of a fade or a join.
void TrackMixer::scratchPlanes(float **planes, size_t frames)
{
	if (scratch_.size() < channels_ * frames)
		scratch_.resize(channels_ * frames);
	for (size_t c = 0; c < channels_; c++)
		planes[c] = scratch_.data() + c * frames;
}

// mutex_ held: moves frames of a deck to out + offset at the deck's gain.
size_t TrackMixer::take(size_t deck, float *const *out, size_t offset, size_t frames)
{
	frames = std::min(frames, fifo_[deck].size());
	fifo_[deck].read(out, offset, frames);
	float *planes[AudioFifo::kMaxChannels] = {};
	for (size_t c = 0; c < channels_; c++)
		planes[c] = out[c] + offset;
	if (jump_[deck]) {
		ramp_[deck].reset();
		jump_[deck] = false;
	}
	ramp_[deck].apply(planes, channels_, frames, gain_[deck], static_cast<size_t>(rate_ * kRampSeconds));
	return frames;
}

size_t TrackMixer::pull(float *const *out, size_t frames)
{
	std::lock_guard<std::mutex> lock(mutex_);
	size_t done = 0;
	while (done < frames && lead_ != kNone) {
		const size_t want = frames - done;
		if (next_ == kNone) {
			const size_t n = take(lead_, out, done, want);
			if (n == 0)
				break;
			done += n;
		} else if (fadeTotal_ == 0) {
			// Gapless: the lead to its last sample, then the next from its first.
			const size_t join = static_cast<size_t>(rate_ * kJoinSeconds);
			const size_t left = fifo_[lead_].size();
			if (!ended_[lead_]) {
				if (left <= join)
					break;
				done += take(lead_, out, done, std::min(want, left - join));
				continue;
			}
			if (left > join) {
				done += take(lead_, out, done, std::min(want, left - join));
				continue;
			}
			if (left > 0 && (left > want || fifo_[next_].size() < left))
				break; // the join is made in one piece
			if (left > 0 && meets(left))
				done += take(lead_, out, done, left);
			else if (left > 0)
				done += blend(out, done, left);
			finishTakeover();
		} else if (delay_ > 0) {
			// The fade has not started yet: the lead alone.
			const size_t n = take(lead_, out, done, std::min(want, delay_));
			if (n == 0)
				break;
			delay_ -= n;
			done += n;
		} else {
			const size_t incoming = fifo_[next_].size();
			const size_t outgoing = fifo_[lead_].size();
			const bool leadDone = ended_[lead_] && outgoing == 0;
			size_t n = std::min({want, incoming, fadeTotal_ - fadeDone_});
			if (!leadDone)
				n = std::min(n, outgoing);
			if (n == 0)
				break;
			take(next_, out, done, n);
			float *mine[AudioFifo::kMaxChannels] = {};
			scratchPlanes(mine, n);
			if (!leadDone)
				take(lead_, mine, 0, n);
			// Equal power: the two gains' squares sum to one all through the fade.
			const double quarter = kPi / 2.0 / static_cast<double>(fadeTotal_);
			for (size_t i = 0; i < n; i++) {
				const double angle = quarter * (static_cast<double>(fadeDone_ + i) + 0.5);
				const auto in = static_cast<float>(std::sin(angle));
				const auto away = static_cast<float>(std::cos(angle));
				for (size_t c = 0; c < channels_; c++) {
					float &v = out[c][done + i];
					v = v * in + (leadDone ? 0.0f : mine[c][i] * away);
				}
			}
			fadeDone_ += n;
			done += n;
			if (fadeDone_ >= fadeTotal_)
				finishTakeover();
		}
	}
	return done;
}
