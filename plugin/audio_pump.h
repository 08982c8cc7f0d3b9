#pragma once

#include <obs-module.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class TrackMixer;

// Sends the mixed stream of the source's media decks as the source's own audio, in step with the host's
// mix: each time the host has mixed a stretch of audio, a thread of the pump sends the stretch it mixes
// next (and no more), so a fade or a cut reaches what is heard within one stretch (about 21 ms). The
// decks' children deliver in bursts of their own, and the one heard may change between two samples, so
// the stream's timestamps are the pump's, continuous while sound flows. What is not sent yet stays in the
// mixer.
class AudioPump
{
public:
	AudioPump(obs_source_t *source, TrackMixer &mixer);
	~AudioPump();
	AudioPump(const AudioPump &) = delete;
	AudioPump &operator=(const AudioPump &) = delete;

	// Returns once the thread has sent its last packet.
	void stop();

private:
	static void onMix(void *param, size_t mix, struct audio_data *data);
	void run();
	void send(uint64_t mixed, uint32_t frames);
	void endStream();
	bool refilled() const;

	obs_source_t *source_;
	TrackMixer &mixer_;
	std::mutex mutex_;
	std::condition_variable cv_;
	bool stop_ = false;
	bool connected_ = false;
	// The stretch the host mixed last (its timestamp and length), 0 once taken.
	uint64_t mixed_ = 0;
	uint32_t mixedFrames_ = 0;
	// The stream: where it started and how many frames went out since; none while nothing flows.
	bool flowing_ = false;
	uint64_t base_ = 0;
	uint64_t sent_ = 0;
	uint64_t lastEnd_ = 0; // where the last stream ended
	uint64_t starved_ = 0; // frames of silence sent in a row while the heard deck's sound was late
	std::vector<float> buffer_;
	std::thread thread_;
};
