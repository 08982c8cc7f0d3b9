#pragma once

#include <obs-module.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class TrackMixer;

// Sends the mixed stream of the source's media decks as the source's own audio, in step with the host's
// mix: the host mixes a stretch of audio at a time (1024 frames, about 21 ms), and a thread of the pump
// keeps it supplied up to the stretch it mixes next (and `lead` stretches beyond), so a fade or a cut
// reaches what is heard within a stretch or two. The decks' children deliver in bursts of their own,
// and the deck heard may change between two samples, so the stream's timestamps are the pump's,
// continuous while sound flows. What is not sent yet stays in the mixer.
//
// The thread wakes on a clock of its own, just after the host is due to mix each stretch (learnt from
// the host's mix callback), not on that callback: a host that mixes late catches up with several stretches
// in a row, and the sound for them is there already. A late wake of the thread itself (a loaded machine)
// does not break the stream: the host then mixes a stretch without our sound and plays what comes next a
// stretch later, which the pump notices and follows, and it keeps one stretch more in reserve from then
// on, as the host itself adds buffering for a late source. A calm while later it gives the stretch back.
//
// The thread exists only while sound flows or is wanted: wake() starts it (the decks when they are made,
// the decks' sound coming in, the video tick while the player plays), and it leaves, unhooked from the
// host's mix, once no stream has flowed and no wake has come for a second. A source that waits costs no
// thread and no wake.
class AudioPump
{
public:
	AudioPump(obs_source_t *source, TrackMixer &mixer);
	~AudioPump();
	AudioPump(const AudioPump &) = delete;
	AudioPump &operator=(const AudioPump &) = delete;

	// Sound is wanted: starts the thread unless it runs, and keeps it a second at least (any thread).
	void wake();
	// Returns once the thread has sent its last packet.
	void stop();

	// Stretches kept in reserve beyond the one the host mixes next (for tests and benchmarks).
	uint32_t lead() const { return lead_.load(std::memory_order_relaxed); }

private:
	static void onMix(void *param, size_t mix, struct audio_data *data);
	void run();
	// The thread's end, the host's mix unhooked: false when a wake came meanwhile (it goes on). Lock held.
	bool leave(std::unique_lock<std::mutex> &lock);
	// mixedEnd: the newest stretch end the host has mixed, or would have had it kept its time;
	// reallyMixed: the newest it said it mixed.
	void send(uint64_t mixedEnd, uint64_t reallyMixed, uint64_t stretch, uint32_t skipped, uint64_t lateNs);
	void endStream();
	bool refilled() const;

	obs_source_t *source_;
	TrackMixer &mixer_;
	std::mutex mutex_;
	std::condition_variable cv_;
	bool stop_ = false;
	// The thread runs: set by wake() (under the lock), cleared by the thread once it has left the host's
	// mix. A wake that takes the lock while it leaves keeps it (`rewoken_`).
	std::atomic<bool> running_{false};
	bool leaving_ = false;
	bool rewoken_ = false;
	std::atomic<uint64_t> wantedUntil_{0}; // the thread stays at least until then (the host's clock)
	// The host's mix: the end of the newest stretch it mixed (its clock), a stretch's length, how long after
	// a stretch's end it usually mixes it (the least seen lately), and stretches it mixed without our sound.
	uint64_t mixedEnd_ = 0;
	uint64_t stretch_ = 0;
	uint64_t delay_ = 0;
	uint64_t windowDelay_ = ~0ull, lastWindowDelay_ = ~0ull;
	uint64_t delaySince_ = 0;
	uint32_t skipped_ = 0;
	bool resync_ = false;     // the host mixed past where the thread believed it was
	uint64_t coveredEnd_ = 0; // the newest stretch end the thread has reckoned with
	// Where the host has our stream up to (the end of what it was handed), 0 while none flows.
	std::atomic<uint64_t> provided_{0};
	std::atomic<uint32_t> lead_{0};

	// The pump thread's own: the stream, where it started (as the host places it) and how many frames
	// went out since; none while nothing flows.
	bool flowing_ = false;
	uint64_t base_ = 0;
	uint64_t sent_ = 0;
	uint64_t lastEnd_ = 0; // where the last stream ended
	uint64_t starved_ = 0; // frames of silence sent in a row while the heard deck's sound was late
	uint64_t calmSince_ = 0;
	std::vector<float> buffer_;
	std::thread thread_;
};
