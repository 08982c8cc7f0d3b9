#pragma once

// Real libobs with the built module loaded, for the plug-in tests. Each test starts the core, and at
// its end shuts it down and checks that libobs's allocator is back where it started.

#include "host/obs_host.h"
#include "stand_ins.h"
#include "support/fixtures.h"
#include "support/loaded_module.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <util/bmem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace plugintest {

// Minimal readers for the state document, which has a fixed shape.
inline bool jsonHas(const std::string &json, const std::string &piece)
{
	return json.find(piece) != std::string::npos;
}

inline double jsonNumber(const std::string &json, const std::string &key)
{
	const size_t at = json.find("\"" + key + "\":");
	return at == std::string::npos ? -999 : std::atof(json.c_str() + at + key.size() + 3);
}

inline std::string jsonString(const std::string &json, const std::string &key)
{
	const size_t at = json.find("\"" + key + "\":\"");
	if (at == std::string::npos)
		return {};
	const size_t start = at + key.size() + 4;
	return json.substr(start, json.find('"', start) - start);
}

// Counts the media started and ended signals of the sources it watches (the host's media controls
// follow them). It holds weak references: a watched source the test releases may be gone by the time
// the watch ends, and then there is nothing to disconnect from. unwatchAll before libobs shuts down.
class MediaSignals
{
public:
	void watch(obs_source_t *source)
	{
		signal_handler_t *handler = obs_source_get_signal_handler(source);
		signal_handler_connect(handler, "media_started", onStarted, this);
		signal_handler_connect(handler, "media_ended", onEnded, this);
		watched_.push_back(obs_source_get_weak_source(source));
	}
	void unwatchAll()
	{
		for (obs_weak_source_t *weak : watched_) {
			if (obs_source_t *source = obs_weak_source_get_source(weak)) {
				signal_handler_t *handler = obs_source_get_signal_handler(source);
				signal_handler_disconnect(handler, "media_started", onStarted, this);
				signal_handler_disconnect(handler, "media_ended", onEnded, this);
				obs_source_release(source);
			}
			obs_weak_source_release(weak);
		}
		watched_.clear();
	}
	void reset()
	{
		started = 0;
		ended = 0;
	}

	std::atomic<int> started{0}, ended{0};

private:
	static void onStarted(void *param, calldata_t *) { static_cast<MediaSignals *>(param)->started++; }
	static void onEnded(void *param, calldata_t *) { static_cast<MediaSignals *>(param)->ended++; }
	std::vector<obs_weak_source_t *> watched_;
};

// The test build of the module (vesper-music-view-seams) exports a few controls; null where the loaded
// module is the plain one.
struct Seams
{
	void (*hold)(bool) = nullptr;             // hold every scan at its start
	int (*scansStarted)() = nullptr;          // scans started so far
	void (*delayChildUpdates)(int) = nullptr; // pause after each file handed to a media child
	bool load()
	{
		const fixtures::LoadedModule lib(VESPER_SEAMS_MODULE_PATH);
		hold = lib.function<void (*)(bool)>("vesper_test_hold_scans");
		scansStarted = lib.function<int (*)()>("vesper_test_scans_started");
		delayChildUpdates = lib.function<void (*)(int)>("vesper_test_delay_child_updates");
		return hold && scansStarted && delayChildUpdates;
	}
	void reset()
	{
		if (hold)
			hold(false);
		if (delayChildUpdates)
			delayChildUpdates(0);
	}
};

struct HostSetup
{
	bool media = true;   // register the stand-in media type
	bool browser = true; // register the stand-in browser type
	bool realFfmpeg = false;
	bool text = false; // OBS's FreeType text source, which the built-in card draws its text with
	std::string module = VESPER_MODULE_PATH;
	std::string dataDir = VESPER_DATA_DIR;
	speaker_layout speakers = SPEAKERS_STEREO;
	std::string configDir; // where modules keep their configuration (the library database); none when empty
};

class PluginTest : public ::testing::Test
{
protected:
	void SetUp() override { startHost(HostSetup{}); }

	void startHost(const HostSetup &setup)
	{
		host::Options options;
		options.speakers = setup.speakers;
		options.registerTypes = [setup] {
			if (setup.media)
				standins::registerMedia();
			if (setup.browser)
				standins::registerBrowser();
		};
		if (setup.realFfmpeg)
			options.modules.push_back({VESPER_FFMPEG_MODULE, VESPER_FFMPEG_DATA});
		if (setup.text)
			options.modules.push_back({VESPER_TEXT_MODULE, VESPER_TEXT_DATA});
		options.modules.push_back({setup.module, setup.dataDir});
		options.moduleConfigPath = setup.configDir;
#ifdef VESPER_OBS_DATA
		options.dataPaths.push_back(VESPER_OBS_DATA);
#endif
		obs = std::make_unique<host::ObsHost>(options);
		// VESPER_TEST_LOG=1 shows what libobs and the modules log, as it comes.
		obs->log().echo = std::getenv("VESPER_TEST_LOG") != nullptr;
		ASSERT_TRUE(obs->ok()) << obs->error();
		obs_add_tick_callback(onTick, this);
	}

	void TearDown() override
	{
		if (!obs || !obs->ok())
			return; // a host that did not start has nothing to take down
		obs_remove_tick_callback(onTick, this);
		obs_set_output_source(0, nullptr);
		for (obs_source_t *s : sources)
			obs_source_release(s);
		sources.clear();
		obs_wait_for_destroy_queue();
		const long before = obs->allocationsBefore();
		obs.reset();
		EXPECT_EQ(bnum_allocs(), before) << "libobs allocations left behind";
	}

	static void onTick(void *param, float)
	{
		auto *self = static_cast<PluginTest *>(param);
		std::lock_guard<std::mutex> lock(self->tickMutex);
		self->ticks++;
		self->tickCv.notify_all();
	}

	// Waits until n more video frames have been ticked.
	void waitTicks(int n)
	{
		std::unique_lock<std::mutex> lock(tickMutex);
		const long target = ticks + n;
		tickCv.wait_for(lock, std::chrono::seconds(10), [&] { return ticks >= target; });
	}

	// Polls until pred holds or the time runs out; returns pred's last answer.
	bool waitFor(const std::function<bool()> &pred, int ms = 5000)
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
		while (!pred()) {
			if (std::chrono::steady_clock::now() > end)
				return pred();
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return true;
	}

	static obs_data_t *settingsFor(const std::vector<std::string> &playlist, bool shuffle = false, bool loop = true,
				       const char *behavior = nullptr)
	{
		obs_data_t *settings = host::playlistSettings(playlist);
		obs_data_set_bool(settings, "shuffle", shuffle);
		obs_data_set_bool(settings, "loop", loop);
		if (behavior)
			obs_data_set_string(settings, "playback_behavior", behavior);
		return settings;
	}

	// Whether the source's last settings update still waits for its playlist's scan.
	static bool updatePending(obs_source_t *source)
	{
		calldata_t cd = {};
		proc_handler_call(obs_source_get_proc_handler(source), "get_scan_progress", &cd);
		const bool pending = calldata_bool(&cd, "pending");
		calldata_free(&cd);
		return pending;
	}

	// Waits until the source has done what was asked of it: its settings update (applied at its next
	// tick) has its playlist in, and its media child has had no new call for a few frames. The host
	// runs media actions at once (29) or at the source's next tick (32): a test waits for their effect,
	// not for a number of frames.
	void settle(obs_source_t *source)
	{
		waitTicks(2);
		waitFor([&] { return !updatePending(source); });
		standins::FakeMedia *media = fakeMedia(source);
		size_t calls = media ? media->calls().size() : 0;
		for (int quiet = 0, i = 0; quiet < 4 && i < 200; i++) {
			waitTicks(1);
			const size_t now = media ? media->calls().size() : 0;
			quiet = now == calls ? quiet + 1 : 0;
			calls = now;
		}
	}

	// Creates a source of our type and waits until its first update is done.
	obs_source_t *createSource(obs_data_t *settings, const char *name = "music")
	{
		obs_source_t *source = obs_source_create("vesper_music_view", name, settings, nullptr);
		obs_data_release(settings);
		if (source) {
			sources.push_back(source);
			settle(source);
		}
		return source;
	}

	void updateSource(obs_source_t *source, obs_data_t *settings)
	{
		obs_source_update(source, settings);
		obs_data_release(settings);
		settle(source);
	}

	struct Children
	{
		obs_source_t *media = nullptr;
		obs_source_t *browser = nullptr;
		std::vector<std::string> order; // ids in enumeration order
	};
	static Children childrenOf(obs_source_t *source)
	{
		Children c;
		obs_source_enum_active_sources(
			source,
			[](obs_source_t *, obs_source_t *child, void *param) {
				auto *out = static_cast<Children *>(param);
				const std::string id = obs_source_get_id(child);
				out->order.push_back(id);
				if (id == "ffmpeg_source")
					out->media = child;
				else if (id == "browser_source")
					out->browser = child;
			},
			&c);
		return c;
	}

	// The fake media child behind a source of ours.
	static standins::FakeMedia *fakeMedia(obs_source_t *source)
	{
		obs_source_t *child = childrenOf(source).media;
		for (standins::FakeMedia *m : standins::mediaChildren())
			if (m->source == child)
				return m;
		return nullptr;
	}

	// The source's own server, found through the address its browser child was given, or (a source that
	// draws its card itself has no browser child) the one its log line names, when it is the only one.
	int serverPort(obs_source_t *source)
	{
		std::string url;
		if (obs_source_t *browser = childrenOf(source).browser) {
			obs_data_t *settings = obs_source_get_settings(browser);
			url = obs_data_get_string(settings, "url");
			obs_data_release(settings);
		} else if (obs) {
			const std::string mark = "embedded server at ";
			for (const std::string &line : obs->log().lines())
				if (line.find(mark) != std::string::npos)
					url = line.substr(line.find(mark) + mark.size());
			const size_t path = url.find("/overlay");
			url = url.substr(0, path);
		}
		const size_t colon = url.rfind(':');
		return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
	}

	std::string request(obs_source_t *source, const std::string &method, const std::string &path,
			    const std::string &body = "")
	{
		httplib::Client client("127.0.0.1", serverPort(source));
		auto res = method == "GET" ? client.Get(path.c_str())
					   : client.Post(path.c_str(), body, "application/json");
		return res ? res->body : std::string();
	}

	std::string state(obs_source_t *source)
	{
		return request(source, "GET", "/api/state");
	}
	void control(obs_source_t *source, const std::string &body)
	{
		request(source, "POST", "/api/control", body);
	}

	std::unique_ptr<host::ObsHost> obs;
	std::vector<obs_source_t *> sources;
	std::mutex tickMutex;
	std::condition_variable tickCv;
	long ticks = 0;
};

} // namespace plugintest
