/*
 * OBS calls the lambdas set in each obs_source_info with the object that create returned, and
 * create also puts that object in a list, so a test can reach the child behind a source that OBS
 * made. Commands to the media child go through record(), which logs the call and changes the state
 * under the child's mutex; a test reads them back with calls(), lastLoad() and state(). The
 * register functions empty the lists and must run before a source with their ids is created.
 */
#include "stand_ins.h"

#include <util/platform.h>

#include <cmath>

namespace standins {

// The list is built on the first call and returned by reference, so create, destroy and the tests
// work on the same one.
std::vector<FakeMedia *> &mediaChildren()
{
	static std::vector<FakeMedia *> list;
	return list;
}

std::vector<FakeBrowser *> &browserChildren()
{
	static std::vector<FakeBrowser *> list;
	return list;
}

// Returns a copy made under the lock, so the caller can walk it while callbacks go on adding to
// the log.
std::vector<std::string> FakeMedia::calls()
{
	std::lock_guard<std::mutex> lock(mutex);
	return log;
}

void FakeMedia::clearCalls()
{
	std::lock_guard<std::mutex> lock(mutex);
	log.clear();
}

// Searches from the newest entry back. With the log "update:a.mp3", "restart", "update:b.mp3",
// "stop" it skips "stop" and returns "b.mp3".
std::string FakeMedia::lastLoad()
{
	std::lock_guard<std::mutex> lock(mutex);
	for (auto it = log.rbegin(); it != log.rend(); ++it) {
		// rfind with position 0 matches at the start of the entry alone, and 7 is the length of
		// "update:".
		if (it->rfind("update:", 0) == 0)
			return it->substr(7);
	}
	// An empty result means no update since the last clearCalls(), or a newest update whose
	// local_file was empty.
	return {};
}

void FakeMedia::setState(obs_media_state state)
{
	std::lock_guard<std::mutex> lock(mutex);
	mediaState = state;
}

obs_media_state FakeMedia::state()
{
	std::lock_guard<std::mutex> lock(mutex);
	return mediaState;
}

void FakeMedia::setClock(int64_t timeMs, int64_t durationMs)
{
	std::lock_guard<std::mutex> lock(mutex);
	time = timeMs;
	duration = durationMs;
}

namespace {

FakeMedia *media(void *data)
{
	return static_cast<FakeMedia *>(data);
}

// Logs the call and changes the state in one locked step, so a reader never sees the one without
// the other. With setState false, newState is ignored and the state stays as it was.
void record(void *data, const std::string &call, obs_media_state newState, bool setState = true)
{
	FakeMedia *m = media(data);
	std::lock_guard<std::mutex> lock(m->mutex);
	m->log.push_back(call);
	if (setState)
		m->mediaState = newState;
}

// A media child that obeys at once: a load only records the file, restart plays it from 0, stop stops
// it. While it plays it pushes a 440 Hz tone, one video frame's worth per tick.
obs_source_info mediaInfo()
{
	obs_source_info info = {};
	info.id = "ffmpeg_source";
	info.type = OBS_SOURCE_TYPE_INPUT;
	info.output_flags = OBS_SOURCE_AUDIO | OBS_SOURCE_CONTROLLABLE_MEDIA;
	info.get_name = [](void *) { return "Fake media"; };
	info.create = [](obs_data_t *settings, obs_source_t *source) -> void * {
		auto *m = new FakeMedia();
		m->source = source;
		// The child makes its own settings object and applies the given ones to it, so a test can
		// still look at them later; destroy releases it.
		m->createSettings = obs_data_create();
		obs_data_apply(m->createSettings, settings);
		mediaChildren().push_back(m);
		return m;
	};
	info.destroy = [](void *data) {
		FakeMedia *m = media(data);
		auto &list = mediaChildren();
		// The pointer leaves the list before the child is deleted, so the list keeps no dangling
		// entry. A child that a later registration already dropped from the list is not found here
		// and is still deleted.
		for (auto it = list.begin(); it != list.end(); ++it) {
			if (*it == m) {
				list.erase(it);
				break;
			}
		}
		obs_data_release(m->createSettings);
		delete m;
	};
	info.update = [](void *data, obs_data_t *settings) {
		record(data, std::string("update:") + obs_data_get_string(settings, "local_file"), OBS_MEDIA_STATE_NONE,
		       false);
	};
	info.media_play_pause = [](void *data, bool pause) {
		record(data, pause ? "pause" : "resume", pause ? OBS_MEDIA_STATE_PAUSED : OBS_MEDIA_STATE_PLAYING);
	};
	info.media_restart = [](void *data) {
		record(data, "restart", OBS_MEDIA_STATE_PLAYING);
		// record() has released the mutex by now. Locking it around both steps would deadlock,
		// since std::mutex is not recursive.
		std::lock_guard<std::mutex> lock(media(data)->mutex);
		media(data)->time = 0;
	};
	info.media_stop = [](void *data) { record(data, "stop", OBS_MEDIA_STATE_STOPPED); };
	info.media_get_state = [](void *data) { return media(data)->state(); };
	info.media_get_time = [](void *data) -> int64_t {
		std::lock_guard<std::mutex> lock(media(data)->mutex);
		return media(data)->time;
	};
	info.media_get_duration = [](void *data) -> int64_t {
		std::lock_guard<std::mutex> lock(media(data)->mutex);
		return media(data)->duration;
	};
	info.media_set_time = [](void *data, int64_t ms) {
		record(data, "set_time:" + std::to_string(ms), OBS_MEDIA_STATE_NONE, false);
		std::lock_guard<std::mutex> lock(media(data)->mutex);
		media(data)->time = ms;
	};
	info.video_tick = [](void *data, float seconds) {
		FakeMedia *m = media(data);
		if (m->state() != OBS_MEDIA_STATE_PLAYING && !m->soundAlways)
			return;
		const uint32_t rate = audio_output_get_sample_rate(obs_get_audio());
		// The fraction is dropped: 48000 Hz and a tick of 0.0333 s make 1598.4, so 1598 frames.
		const uint32_t frames = static_cast<uint32_t>(rate * seconds);
		std::vector<float> samples(frames);
		for (float &v : samples) {
			v = static_cast<float>(0.25 * std::sin(m->phase));
			// The phase lives in the child and carries on from tick to tick, so the tone has no
			// jump where two buffers meet. At 48000 Hz a cycle takes about 109 samples.
			m->phase += 2 * M_PI * 440 / rate;
		}
		obs_source_audio audio = {};
		audio.data[0] = reinterpret_cast<const uint8_t *>(samples.data());
		audio.frames = frames;
		audio.speakers = SPEAKERS_MONO;
		audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
		audio.samples_per_sec = rate;
		audio.timestamp = os_gettime_ns();
		obs_source_output_audio(m->source, &audio);
	};
	return info;
}

// A browser child that only keeps its settings (obs_source_get_settings shows them).
obs_source_info browserInfo()
{
	obs_source_info info = {};
	info.id = "browser_source";
	info.type = OBS_SOURCE_TYPE_INPUT;
	info.output_flags = OBS_SOURCE_VIDEO;
	info.get_name = [](void *) { return "Fake browser"; };
	info.create = [](obs_data_t *settings, obs_source_t *source) -> void * {
		auto *b = new FakeBrowser();
		b->source = source;
		b->createUrl = obs_data_get_string(settings, "url");
		browserChildren().push_back(b);
		return b;
	};
	info.destroy = [](void *data) {
		auto *b = static_cast<FakeBrowser *>(data);
		auto &list = browserChildren();
		for (auto it = list.begin(); it != list.end(); ++it) {
			if (*it == b) {
				list.erase(it);
				break;
			}
		}
		delete b;
	};
	info.update = [](void *data, obs_data_t *) { static_cast<FakeBrowser *>(data)->updates++; };
	info.get_width = [](void *) -> uint32_t { return 0; };
	info.get_height = [](void *) -> uint32_t { return 0; };
	info.video_render = [](void *, gs_effect_t *) {};
	return info;
}

} // namespace

// Clearing drops the pointers without deleting the children, whose sources still own them. The
// info struct is static, so it is filled on the first call and later calls register the same one.
void registerMedia()
{
	mediaChildren().clear();
	static obs_source_info info = mediaInfo();
	obs_register_source(&info);
}

void registerBrowser()
{
	browserChildren().clear();
	static obs_source_info info = browserInfo();
	obs_register_source(&info);
}

} // namespace standins
