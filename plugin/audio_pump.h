#pragma once

#include <obs-module.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class TrackMixer;

// Sends the mixed stream of the source's media decks as the source's own audio, from a thread of its
// own, a little ahead of real time: the decks' children deliver in bursts of their own, and the one heard
// may change between two samples, so the stream's timestamps are the pump's, continuous while sound
// flows. What is not sent yet stays in the mixer, where a fade or a cut still reaches it.
class AudioPump
{
public:
	AudioPump(obs_source_t *source, TrackMixer &mixer);
	~AudioPump();
	AudioPump(const AudioPump &) = delete;
	AudioPump &operator=(const AudioPump &) = delete;

	// Sends what is due now rather than at the next round (a deck just took over).
	void wake();
	// Returns once the thread has sent its last packet.
	void stop();

private:
	void run();
	void send(uint64_t now);

	obs_source_t *source_;
	TrackMixer &mixer_;
	std::mutex mutex_;
	std::condition_variable cv_;
	bool stop_ = false;
	bool woken_ = false;
	// The stream: where it started and how many frames went out since; none while nothing flows.
	bool flowing_ = false;
	uint64_t base_ = 0;
	uint64_t sent_ = 0;
	bool padded_ = false; // the stream's end was filled to the host's mix
	std::vector<float> buffer_;
	std::thread thread_;
};
