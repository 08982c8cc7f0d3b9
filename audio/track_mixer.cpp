#include "track_mixer.h"

#include <algorithm>
#include <cmath>

namespace {

// A new gain while sound flows turns over this long; a cut fades what was left over this long.
constexpr double kRampSeconds = 0.020;
constexpr double kCutSeconds = 0.010;
// What a deck may hold before its sound is heard: far more than it ever holds (a held start, a child's
// packet ahead of the mix); only a child that ignores a pause could fill it.
constexpr double kCapacitySeconds = 4.0;
// A gapless join whose two sides do not meet (a decoder that drops or pads a few samples at a file's end)
// is blended over this long instead of jumping; the last this-many frames of a track wait for its end.
constexpr double kJoinSeconds = 0.002;
// The two sides meet when the join bends the wave no more than the old track's own end does (or than
// this, for a smooth end): the second difference across it.
constexpr float kJoinBend = 0.05f;
constexpr double kPi = 3.14159265358979323846;
// After a start, a child's sound is its new sound once it comes from this near the start's position: a
// seek lands on a packet at or before its target (up to a second before, in a file without an index),
// and a packet is at most a few hundred milliseconds long. Sound from elsewhere is the old file's or
// position's, still on its way; after this much of it the child is believed whatever it says.
constexpr int64_t kFenceBeforeMs = 1000;
constexpr int64_t kFenceAfterMs = 300;
constexpr double kFenceGiveUpSeconds = 1.0;

} // namespace

void TrackMixer::configure(size_t channels, uint32_t sampleRate)
{
	std::lock_guard<std::mutex> lock(mutex_);
	channels_ = std::min(channels, AudioFifo::kMaxChannels);
	rate_ = sampleRate ? sampleRate : 48000;
	for (AudioFifo &fifo : fifo_)
		fifo.configure(channels_, static_cast<size_t>(rate_ * kCapacitySeconds));
	passing_.configure(channels_, static_cast<size_t>(rate_ * kCapacitySeconds));
}

void TrackMixer::pushWhilePaused(const float *const *planes, size_t frames)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (paused_)
		passing_.push(planes, frames);
}

uint64_t TrackMixer::framesNs(size_t frames) const
{
	return static_cast<uint64_t>(frames) * 1000000000ull / rate_;
}

void TrackMixer::push(size_t deck, const float *const *planes, size_t frames, int64_t endMs)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (deck >= kDecks || role_[deck] == Role::Off || role_[deck] == Role::Tail || frames == 0)
		return;
	if (fenceMs_[deck] >= 0 && endMs >= 0) {
		const int64_t startMs = endMs - static_cast<int64_t>(frames * 1000 / rate_);
		const bool near = endMs >= fenceMs_[deck] - kFenceBeforeMs && startMs <= fenceMs_[deck] + kFenceAfterMs;
		if (!near && fenceDropped_[deck] < static_cast<size_t>(rate_ * kFenceGiveUpSeconds)) {
			fenceDropped_[deck] += frames;
			return;
		}
	}
	fenceMs_[deck] = -1;
	fifo_[deck].push(planes, frames);
	silenced_[deck] = false;
	sounded_[deck] = true;
	if (ended_[deck] && static_cast<int>(deck) == lead_)
		doneNs_ = 0; // sound after an end: that end belonged to an earlier file
	ended_[deck] = false;
	if (endMs >= 0)
		pushedMs_[deck] = endMs;
	else if (pushedMs_[deck] >= 0)
		pushedMs_[deck] += static_cast<int64_t>(frames * 1000 / rate_);
	// The packet that reaches the file's end is its last.
	if (endMs >= 0 && durationMs_[deck] > 0 && endMs >= durationMs_[deck])
		ended_[deck] = true;
}

void TrackMixer::ended(size_t deck)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (deck < kDecks && role_[deck] != Role::Off)
		ended_[deck] = true;
}

void TrackMixer::setDuration(size_t deck, int64_t ms)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (deck < kDecks)
		durationMs_[deck] = ms;
}

// mutex_ held.
void TrackMixer::toTail(size_t deck, bool fade)
{
	const auto keep = paused_ ? 0 : static_cast<size_t>(rate_ * kCutSeconds);
	if (fade)
		fifo_[deck].fadeOutAfter(keep);
	if (fifo_[deck].size() == 0) {
		role_[deck] = Role::Off;
		if (tail_ == static_cast<int>(deck))
			tail_ = kNone;
		return;
	}
	role_[deck] = Role::Tail;
	tail_ = static_cast<int>(deck);
}

// mutex_ held.
void TrackMixer::backToHolding()
{
	if (next_ == kNone)
		return;
	role_[next_] = Role::Holding;
	next_ = kNone;
	fadeTotal_ = fadeDone_ = delay_ = 0;
	followerHeard_ = false;
}

void TrackMixer::start(size_t deck, int64_t fromMs, bool cut)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (deck >= kDecks)
		return;
	const int d = static_cast<int>(deck);
	if (tail_ == d) {
		fifo_[deck].clear();
		tail_ = kNone;
	}
	if (lead_ == d) {
		// The same deck goes on with other sound: its old sound's first moments, faded, then the new.
		const auto keep = paused_ ? 0 : static_cast<size_t>(rate_ * kCutSeconds);
		if (cut)
			fifo_[deck].fadeOutAfter(keep);
		stale_[deck] = fifo_[deck].size();
		backToHolding();
	} else {
		if (next_ != kNone && next_ != d)
			backToHolding();
		next_ = kNone;
		fadeTotal_ = fadeDone_ = delay_ = 0;
		followerHeard_ = false;
		if (lead_ != kNone)
			toTail(static_cast<size_t>(lead_), cut);
		fifo_[deck].clear();
		stale_[deck] = 0;
		lead_ = d;
	}
	role_[deck] = Role::Heard;
	ended_[deck] = false;
	sounded_[deck] = false;
	silenced_[deck] = false;
	pushedMs_[deck] = fromMs;
	durationMs_[deck] = -1;
	fenceMs_[deck] = fromMs;
	fenceDropped_[deck] = 0;
	doneNs_ = 0;
}

void TrackMixer::restart(size_t deck)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (deck >= kDecks)
		return;
	if (lead_ == static_cast<int>(deck))
		fifo_[deck].truncate(stale_[deck]);
	else
		fifo_[deck].clear();
	ended_[deck] = false;
	sounded_[deck] = false;
	pushedMs_[deck] = 0;
	fenceMs_[deck] = 0;
	fenceDropped_[deck] = 0;
	doneNs_ = 0;
}

void TrackMixer::hold(size_t deck)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int d = static_cast<int>(deck);
	if (deck >= kDecks || lead_ == d || next_ == d)
		return;
	if (tail_ == d)
		tail_ = kNone;
	fifo_[deck].clear();
	role_[deck] = Role::Holding;
	ended_[deck] = false;
	sounded_[deck] = false;
	silenced_[deck] = false;
	jump_[deck] = true;
	stale_[deck] = 0;
	pushedMs_[deck] = 0;
	durationMs_[deck] = -1;
	fenceMs_[deck] = 0; // a child that still played another file says so
	fenceDropped_[deck] = 0;
}

void TrackMixer::release(size_t deck)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (deck >= kDecks)
		return;
	const int d = static_cast<int>(deck);
	fifo_[deck].clear();
	role_[deck] = Role::Off;
	sounded_[deck] = false;
	if (tail_ == d)
		tail_ = kNone;
	if (next_ == d) {
		next_ = kNone;
		fadeTotal_ = fadeDone_ = delay_ = 0;
		followerHeard_ = false;
	}
	if (lead_ == d) {
		lead_ = next_;
		next_ = kNone;
		doneNs_ = 0;
	}
}

void TrackMixer::drop(size_t deck)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (deck < kDecks && role_[deck] != Role::Holding && role_[deck] != Role::Off) {
		fifo_[deck].clear();
		stale_[deck] = 0;
		silenced_[deck] = true;
	}
}

uint64_t TrackMixer::follow(size_t deck, size_t fadeFrames, size_t delayFrames)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int d = static_cast<int>(deck);
	if (deck >= kDecks || lead_ == d)
		return 0;
	if (tail_ == d)
		tail_ = kNone;
	role_[deck] = Role::Heard;
	const uint64_t ticket = ++ticket_;
	if (lead_ == kNone) {
		lead_ = d;
		joined_ = ticket;
		joinNs_ = lastPullNs_;
		doneNs_ = 0;
		return ticket;
	}
	if (next_ == d && followerHeard_) {
		// A fade under way goes on; it is the same follower.
		joined_ = ticket;
		return ticket;
	}
	next_ = d;
	fadeTotal_ = fadeFrames;
	fadeDone_ = 0;
	delay_ = fadeFrames > 0 ? delayFrames : 0;
	followerHeard_ = false;
	return ticket;
}

void TrackMixer::unfollow()
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!followerHeard_)
		backToHolding();
}

void TrackMixer::setPaused(bool paused)
{
	std::lock_guard<std::mutex> lock(mutex_);
	paused_ = paused;
	passing_.clear();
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
	tail_ = kNone;
	lead_ = static_cast<int>(deck);
	next_ = kNone;
	fadeTotal_ = fadeDone_ = delay_ = 0;
	followerHeard_ = false;
	role_[deck] = Role::Heard;
	ended_[deck] = false;
	silenced_[deck] = true;
	stale_[deck] = 0;
	doneNs_ = 0;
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
	const int d = static_cast<int>(deck);
	return lead_ == d || next_ == d || tail_ == d;
}

int TrackMixer::lead() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return lead_;
}

void TrackMixer::heardLater(uint64_t ns)
{
	std::lock_guard<std::mutex> lock(mutex_);
	for (uint64_t &at : pulledUntilNs_)
		at = at ? at + ns : 0;
	joinNs_ = joinNs_ ? joinNs_ + ns : 0;
	doneNs_ = doneNs_ ? doneNs_ + ns : 0;
	lastPullNs_ = lastPullNs_ ? lastPullNs_ + ns : 0;
}

bool TrackMixer::awaited() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (paused_)
		return passing_.size() > 0;
	if (lead_ == kNone || silenced_[lead_])
		return false;
	return !ended_[lead_] || fifo_[lead_].size() > 0 || next_ != kNone;
}

size_t TrackMixer::available(bool &complete) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	complete = false;
	if (paused_)
		return passing_.size();
	if (lead_ == kNone)
		return 0;
	const size_t lead = fifo_[lead_].size();
	if (next_ == kNone) {
		complete = ended_[lead_];
		return lead;
	}
	if (fadeTotal_ == 0 && !ended_[lead_])
		return lead;
	complete = ended_[lead_] && ended_[next_];
	return lead + fifo_[next_].size();
}

// mutex_ held: where the deck's sound is heard at `nowNs`.
int64_t TrackMixer::heardMs(size_t deck, uint64_t nowNs) const
{
	if (pushedMs_[deck] < 0)
		return -1;
	const size_t size = fifo_[deck].size();
	const size_t waiting = size > stale_[deck] ? size - stale_[deck] : 0;
	const uint64_t lagNs = pulledUntilNs_[deck] > nowNs ? pulledUntilNs_[deck] - nowNs : 0;
	const int64_t ms = pushedMs_[deck] - static_cast<int64_t>((waiting * 1000 + rate_ / 2) / rate_) -
			   static_cast<int64_t>(lagNs / 1000000);
	return std::max<int64_t>(ms, 0);
}

TrackMixer::Moment TrackMixer::moment(uint64_t nowNs) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	Moment m;
	for (size_t d = 0; d < kDecks; d++) {
		DeckView &v = m.deck[d];
		v.held = fifo_[d].size();
		v.ended = ended_[d];
		v.sounded = sounded_[d];
		v.heard = lead_ == static_cast<int>(d) || next_ == static_cast<int>(d) || tail_ == static_cast<int>(d);
		v.pushedMs = pushedMs_[d];
		v.pulledNs = pulledUntilNs_[d];
		v.heardMs = heardMs(d, nowNs);
	}
	m.lead = lead_;
	m.next = next_;
	m.joined = joined_;
	m.joinNs = joinNs_;
	m.doneNs = doneNs_;
	m.lastPullNs = lastPullNs_;
	if (lead_ != kNone && next_ != kNone) {
		if (followerHeard_) {
			m.untilKnown = true;
		} else if (fadeTotal_ == 0) {
			m.untilKnown = ended_[lead_];
			m.untilNext = fifo_[lead_].size();
		} else {
			m.untilKnown = true;
			m.untilNext = ended_[lead_] ? std::min(delay_, fifo_[lead_].size()) : delay_;
		}
	}
	return m;
}

// mutex_ held: the follower's first frame goes out at atNs.
void TrackMixer::becomeHeard(uint64_t atNs)
{
	followerHeard_ = true;
	joined_ = ticket_;
	joinNs_ = atNs;
}

// mutex_ held: the old lead is done with; the deck that followed leads alone.
void TrackMixer::finishTakeover()
{
	fifo_[lead_].clear();
	role_[lead_] = Role::Off;
	stale_[lead_] = 0;
	lead_ = next_;
	next_ = kNone;
	fadeTotal_ = fadeDone_ = delay_ = 0;
	followerHeard_ = false;
	doneNs_ = 0;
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
size_t TrackMixer::blend(float *const *out, size_t offset, size_t frames, uint64_t atNs)
{
	take(static_cast<size_t>(next_), out, offset, frames, atNs);
	float *mine[AudioFifo::kMaxChannels] = {};
	scratchPlanes(mine, frames);
	take(static_cast<size_t>(lead_), mine, 0, frames, atNs);
	for (size_t i = 0; i < frames; i++) {
		const float t = static_cast<float>(i + 1) / static_cast<float>(frames + 1);
		for (size_t c = 0; c < channels_; c++)
			out[c][offset + i] = mine[c][i] * (1.0f - t) + out[c][offset + i] * t;
	}
	return frames;
}

// mutex_ held: planes of `frames` in the scratch buffer (slot 0: the outgoing side of a fade or a join;
// slot 1: a tail), for the outgoing side of a fade or a join.
void TrackMixer::scratchPlanes(float **planes, size_t frames, size_t slot)
{
	const size_t need = (slot + 1) * channels_ * frames;
	if (scratch_.size() < need)
		scratch_.resize(need);
	for (size_t c = 0; c < channels_; c++)
		planes[c] = scratch_.data() + (slot * channels_ + c) * frames;
}

// mutex_ held: moves frames of a deck to out + offset at the deck's gain; they are heard from atNs.
size_t TrackMixer::take(size_t deck, float *const *out, size_t offset, size_t frames, uint64_t atNs)
{
	frames = std::min(frames, fifo_[deck].size());
	if (frames == 0)
		return 0;
	fifo_[deck].read(out, offset, frames);
	stale_[deck] -= std::min(stale_[deck], frames);
	pulledUntilNs_[deck] = atNs + framesNs(frames);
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

size_t TrackMixer::pull(float *const *out, size_t frames, uint64_t atNs)
{
	std::lock_guard<std::mutex> lock(mutex_);
	lastPullNs_ = atNs;
	if (paused_) {
		const size_t n = std::min(frames, passing_.size());
		passing_.read(out, 0, n);
		return n;
	}
	if (frames == 0)
		return 0;
	tailAt_ = 0; // a tail made before this pull sounds from its start
	size_t done = 0;
	while (done < frames && lead_ != kNone) {
		const size_t want = frames - done;
		const uint64_t at = atNs + framesNs(done);
		const size_t lead = static_cast<size_t>(lead_);
		if (next_ == kNone) {
			const size_t n = take(lead, out, done, want, at);
			if (n == 0)
				break;
			done += n;
			continue;
		}
		const size_t next = static_cast<size_t>(next_);
		const bool leadDone = ended_[lead] && fifo_[lead].size() == 0;
		if (fadeTotal_ == 0) {
			// Gapless: the lead to its last sample, then the next from its first.
			const size_t join = static_cast<size_t>(rate_ * kJoinSeconds);
			const size_t left = fifo_[lead].size();
			if (leadDone) {
				becomeHeard(at);
				finishTakeover();
				continue;
			}
			if (!ended_[lead] || left > join) {
				if (left <= join)
					break; // the lead's last moments wait for its end
				done += take(lead, out, done, std::min(want, left - join), at);
				continue;
			}
			const size_t incoming = fifo_[next].size();
			if (incoming < left && ended_[next]) {
				// A follower shorter than the blend: the lead's rest as it is, then the follower.
				done += take(lead, out, done, std::min(want, left), at);
				continue;
			}
			if (left > want) {
				// The join does not fit in this pull: the lead's frames as they are, the join (over
				// what is left of it) in the next.
				done += take(lead, out, done, want, at);
				continue;
			}
			if (incoming < left)
				break; // the join is made in one piece, once the follower has as much
			if (meets(left)) {
				done += take(lead, out, done, left, at);
				becomeHeard(atNs + framesNs(done));
			} else {
				becomeHeard(at);
				done += blend(out, done, left, at);
			}
			finishTakeover();
		} else if (delay_ > 0) {
			// The fade has not started yet: the lead alone (or, if it has ended, the fade starts now).
			const size_t n = take(lead, out, done, std::min(want, delay_), at);
			if (n == 0) {
				if (!leadDone)
					break;
				delay_ = 0;
				continue;
			}
			delay_ -= n;
			done += n;
		} else {
			if (!followerHeard_)
				becomeHeard(at);
			const size_t incoming = fifo_[next].size();
			const size_t outgoing = fifo_[lead].size();
			const double quarter = kPi / 2.0 / static_cast<double>(fadeTotal_);
			if (incoming == 0 && ended_[next]) {
				// The follower ran out within the fade: the lead's rest fades out under what comes
				// next.
				toTail(lead);
				tailAt_ = done;
				lead_ = next_;
				next_ = kNone;
				fadeTotal_ = fadeDone_ = delay_ = 0;
				followerHeard_ = false;
				continue;
			}
			if (incoming == 0 && outgoing > 0) {
				// The follower's sound is late: the lead goes on alone where the fade stands.
				const size_t n = take(lead, out, done, std::min(want, outgoing), at);
				const auto away =
					static_cast<float>(std::cos(quarter * (static_cast<double>(fadeDone_) + 0.5)));
				for (size_t c = 0; c < channels_; c++)
					for (size_t i = 0; i < n; i++)
						out[c][done + i] *= away;
				done += n;
				continue;
			}
			size_t n = std::min({want, incoming, fadeTotal_ - fadeDone_});
			if (!leadDone)
				n = std::min(n, outgoing);
			if (n == 0)
				break;
			take(next, out, done, n, at);
			float *mine[AudioFifo::kMaxChannels] = {};
			scratchPlanes(mine, n);
			if (!leadDone)
				take(lead, mine, 0, n, at);
			// Equal power: the two gains' squares sum to one all through the fade.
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
	// The lead's last frame went out, and nothing follows: heard once these frames are.
	if (lead_ != kNone && next_ == kNone && ended_[lead_] && fifo_[lead_].size() == 0 && doneNs_ == 0)
		doneNs_ = atNs + framesNs(done);
	// A cut-short lead's faded rest, mixed under whatever comes with it (slot 1 of the scratch buffer:
	// the joins and fades above use slot 0).
	if (tail_ != kNone && tailAt_ < frames) {
		const size_t n = std::min(frames - tailAt_, fifo_[tail_].size());
		float *tail[AudioFifo::kMaxChannels] = {};
		scratchPlanes(tail, n, 1);
		take(static_cast<size_t>(tail_), tail, 0, n, atNs + framesNs(tailAt_));
		for (size_t c = 0; c < channels_; c++) {
			if (done < tailAt_ + n)
				std::fill(out[c] + std::max(done, tailAt_), out[c] + tailAt_ + n, 0.0f);
			if (done < tailAt_)
				std::fill(out[c] + done, out[c] + tailAt_, 0.0f);
			for (size_t i = 0; i < n; i++)
				out[c][tailAt_ + i] += tail[c][i];
		}
		done = std::max(done, tailAt_ + n);
		if (fifo_[tail_].size() == 0) {
			role_[tail_] = Role::Off;
			tail_ = kNone;
		}
	}
	return done;
}
