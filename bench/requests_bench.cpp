// Song requests in real libobs, on one shown source with a library of 100,000 real files: the video
// thread (the longest gap between two ticks, and the 99th percentile) and the owner's poll of
// GET /api/state, while idle (the reference of the same run), while one client searches back to back,
// and while one client sends 1,000 requests a second (POST /api/request, by id and by query; most are
// refused once the queue is full, as a flooding chat would be).
//
//   requests-bench [--seconds=10]
// VESPER_MODULE=path/to/vesper-music-view.so measures another build of the module.

#include "percentile.h"
#include "bench_host.h"
#include "bench_library.h"
#include "host/obs_host.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
	return std::chrono::duration<double, std::milli>(d).count();
}

// Written by the thread that runs the tick callbacks and read by the main thread, so every access
// to `times` holds the mutex. An instance has to outlive its registration as a callback.
struct Ticks
{
	std::mutex mutex;
	std::vector<Clock::time_point> times;
};

// Does no more than store a time under the lock, so that the measuring adds little to the tick it
// measures. The list grows until the next phase clears it.
void onTick(void *param, float)
{
	auto *ticks = static_cast<Ticks *>(param);
	std::lock_guard<std::mutex> lock(ticks->mutex);
	ticks->times.push_back(Clock::now());
}

// Filled by two threads without a lock: the load writes `work`, the counts and `rate`, and run()
// fills in the tick and poll figures only after joining it.
struct Phase
{
	double tickMax = 0, tickP99 = 0;
	double pollP50 = 0, pollP99 = 0;
	std::vector<double> work; // the loaded client's own latencies
	long ok = 0, refused = 0, failed = 0;
	double rate = 0;
};

// One phase: the owner polls every 20 ms while `load` runs until `until`.
template <class Load>
Phase run(int port, Ticks &ticks, double seconds, Load load)
{
	{
		// Ticks from before the phase are dropped, so a stall between two phases counts for
		// neither.
		std::lock_guard<std::mutex> lock(ticks.mutex);
		ticks.times.clear();
	}
	const auto until =
		Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
	Phase phase;
	// The load gets `phase` by reference, so the thread must be joined before the phase is read or
	// returned.
	std::thread loader([&] { load(until, phase); });
	std::vector<double> polls;
	httplib::Client owner("127.0.0.1", port);
	owner.set_keep_alive(true);
	while (Clock::now() < until) {
		const auto start = Clock::now();
		auto res = owner.Get("/api/state");
		// Only answered polls with status 200 enter the percentiles; the others leave no trace in
		// the figures.
		if (res && res->status == 200)
			polls.push_back(ms(Clock::now() - start));
		// Counted from the start of the poll, which keeps the period at 20 ms: a poll of 6 ms
		// sleeps for 14, one of 30 ms is followed by the next at once.
		std::this_thread::sleep_until(start + std::chrono::milliseconds(20));
	}
	loader.join();
	phase.pollP50 = benchlib::percentile(polls, 0.5);
	phase.pollP99 = benchlib::percentile(polls, 0.99);
	std::vector<double> gaps;
	{
		// The callback is still registered and goes on adding ticks, so reading needs the lock
		// too.
		std::lock_guard<std::mutex> lock(ticks.mutex);
		for (size_t i = 1; i < ticks.times.size(); i++)
			gaps.push_back(ms(ticks.times[i] - ticks.times[i - 1]));
	}
	// Ten seconds at 60 ticks a second give about 599 gaps: 1.0 is clamped to the last, the
	// largest, and 0.99 picks index 593, the sixth largest. Without gaps both are 0.
	phase.tickMax = benchlib::percentile(gaps, 1.0);
	phase.tickP99 = benchlib::percentile(gaps, 0.99);
	return phase;
}

// A plain text search, not a JSON parser: finds the first "key":"value" written without spaces and
// returns the raw value up to the next quote, or an empty string when the key is absent.
std::string field(const std::string &json, const std::string &key)
{
	const size_t at = json.find("\"" + key + "\":\"");
	if (at == std::string::npos)
		return {};
	// Skips the key and the four characters around it, two quotes, a colon and the opening quote:
	// 6 characters for `id`.
	const size_t from = at + key.size() + 4;
	return json.substr(from, json.find('"', from) - from);
}

} // namespace

// The three phases share one source and one server, so they run in order of what they leave
// behind: the flood, which fills the request queue, comes last and cannot weigh on the search
// figures.
int main(int argc, char **argv)
{
	double seconds = 10;
	for (int i = 1; i < argc; i++) {
		const std::string arg = argv[i];
		if (arg.rfind("--seconds=", 0) == 0)
			seconds = std::atof(arg.c_str() + 10);
	}
	constexpr int kTracks = 100000;
	const std::string root = benchlib::library(kTracks).string();

	host::VirtualDisplay display;
	host::Options options;
	options.fps = 60;
	options.modules.push_back({VESPER_FFMPEG_MODULE, VESPER_FFMPEG_DATA});
	options.modules.push_back(benchlib::moduleUnderTest());
	host::ObsHost obs(options);
	if (!obs.ok()) {
		std::fprintf(stderr, "%s\n", obs.error().c_str());
		return 1;
	}
	obs_data_t *settings = host::playlistSettings({root});
	obs_data_set_string(settings, "card", "browser"); // no card drawn: the music and the server are measured
	obs_data_set_string(settings, "playback_behavior", "always_play");
	obs_source_t *source = obs_source_create("vesper_music_view", "music", settings, nullptr);
	obs_data_release(settings);
	obs_set_output_source(0, source);

	int port = 0;
	// The port is known only from the module's log line, so the log is read again every 100 ms for
	// about a minute at most. The 36 is the length of the text searched for, which puts atoi on
	// the first digit.
	for (int i = 0; i < 600 && !port; i++) {
		for (const std::string &line : obs.log().lines()) {
			const size_t at = line.find("embedded server at http://127.0.0.1:");
			if (at != std::string::npos)
				port = std::atoi(line.c_str() + at + 36);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	httplib::Client client("127.0.0.1", port);
	const auto loadStart = Clock::now();
	// The library loads in the background; the phases may start only once the state reports the
	// full track count, or the scan would be measured with them.
	for (;;) {
		auto res = client.Get("/api/state");
		if (res && res->body.find("\"queueLength\":" + std::to_string(kTracks)) != std::string::npos)
			break;
		if (Clock::now() - loadStart > std::chrono::minutes(10)) {
			std::fprintf(stderr, "the library never loaded\n");
			return 1;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
	}
	std::printf("library of %d tracks loaded in %.1f s (port %d)\n", kTracks, ms(Clock::now() - loadStart) / 1000,
		    port);
	// The search text is made by the first search: once, before the phases.
	auto warm = client.Get("/api/search?q=track&limit=1");
	const std::string someId = warm ? field(warm->body, "id") : std::string();

	Ticks ticks;
	obs_add_tick_callback(onTick, &ticks);
	const Phase idle = run(port, ticks, seconds, [](Clock::time_point, Phase &) {});

	const Phase search = run(port, ticks, seconds, [port](Clock::time_point until, Phase &p) {
		httplib::Client c("127.0.0.1", port);
		c.set_keep_alive(true);
		// A fixed seed: each run of the benchmark draws the same sequence of searches.
		std::mt19937 random(7);
		const char *words[] = {"track", "album", "artist", "01", "0042", "track 012345", "album 00300 track"};
		while (Clock::now() < until) {
			std::string q = words[random() % std::size(words)];
			if (random() % 2)
				q += " " + std::to_string(random() % 100000);
			// A raw space would break the request line, so "album 00300 track" is sent as
			// "album+00300+track".
			for (char &ch : q)
				if (ch == ' ')
					ch = '+';
			const auto start = Clock::now();
			auto res = c.Get(("/api/search?q=" + q + "&limit=10").c_str());
			p.work.push_back(ms(Clock::now() - start));
			(res && res->status == 200 ? p.ok : p.failed)++;
		}
	});

	const Phase flood = run(port, ticks, seconds, [port, someId, seconds](Clock::time_point until, Phase &p) {
		httplib::Client c("127.0.0.1", port);
		c.set_keep_alive(true);
		c.set_tcp_nodelay(true); // headers and body in one go, as a bot's HTTP library sends them
		const auto start = Clock::now();
		long sent = 0;
		while (Clock::now() < until) {
			// Even requests go by query and odd ones by id. The 500 requester names repeat with
			// the same parity, so "viewer 1" sends only ids and "viewer 2" only queries.
			const std::string body = sent % 2 ? "{\"id\":\"" + someId + "\",\"requester\":\"viewer " +
								    std::to_string(sent % 500) + "\"}"
							  : "{\"query\":\"track " + std::to_string(sent % 100000) +
								    "\",\"requester\":\"viewer " +
								    std::to_string(sent % 500) + "\"}";
			const auto t = Clock::now();
			auto res = c.Post("/api/request", body, "application/json");
			p.work.push_back(ms(Clock::now() - t));
			// No response at all is a failure; any status other than 200 counts as a refusal.
			if (!res)
				p.failed++;
			else if (res->status == 200)
				p.ok++;
			else
				p.refused++;
			sent++;
			// Paced from the common start, not from the last request: after a 5 ms answer the
			// following ones go out without a pause until the schedule is met again. The rate
			// falls short only when answers take over 1 ms on average.
			std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * sent));
		}
		p.rate = static_cast<double>(sent) / seconds;
	});
	// Needs the same function and pointer as the registration, and must come before `ticks` goes
	// out of scope.
	obs_remove_tick_callback(onTick, &ticks);

	std::printf("\n%-28s %10s %10s %10s %10s\n", "", "tick max", "tick p99", "poll p50", "poll p99");
	// The pairs hold references, so the latency lists in the phases are not copied.
	for (const auto &[name, p] : {std::pair<const char *, const Phase &>{"idle (reference)", idle},
				      {"searching back to back", search},
				      {"1,000 requests a second", flood}})
		std::printf("%-28s %8.1f ms %8.1f ms %8.2f ms %8.2f ms\n", name, p.tickMax, p.tickP99, p.pollP50,
			    p.pollP99);
	std::printf("\nsearches: %ld (p50 %.1f ms, p99 %.1f ms); tick max / idle %.2f, poll p99 / idle %.2f\n",
		    search.ok, benchlib::percentile(search.work, 0.5), benchlib::percentile(search.work, 0.99),
		    search.tickMax / idle.tickMax, search.pollP99 / idle.pollP99);
	std::printf(
		"requests: %.0f a second, %ld queued, %ld refused, %ld failed (p50 %.2f ms, p99 %.2f ms); tick max / "
		"idle %.2f, poll p99 / idle %.2f\n",
		flood.rate, flood.ok, flood.refused, flood.failed, benchlib::percentile(flood.work, 0.5),
		benchlib::percentile(flood.work, 0.99), flood.tickMax / idle.tickMax, flood.pollP99 / idle.pollP99);
	// The output channel holds its own reference, so both must go before the source can be
	// destroyed; the wait lets that finish before `obs` is torn down.
	obs_set_output_source(0, nullptr);
	obs_source_release(source);
	obs_wait_for_destroy_queue();
	return 0;
}
