// GET /api/state against a bare cpp-httplib server with the same worker count and a constant body of
// the same size (load from wrk), then the memory of serving a 200 MB file to 20 Range requests.

#include "process_stats.h"

#include "session/music_server.h"
#include "support/fixtures.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Puts two HTTP servers in one process and compares them under the same load, then watches this
// process's memory during large downloads. A wrk child process is run against each port in turn,
// and its text report is parsed into a WrkResult; medians over the rounds give the ratios. The
// player must be filled before its JSON is copied, because that copy is what the bare server
// answers with. The bare server is stopped and joined before the memory part, which reads counters
// of the whole process.
struct WrkResult
{
	double requestsPerSecond = 0;
	double p50Ms = 0, p99Ms = 0;
};

double toMs(const std::string &value)
{
	double v = std::stod(value);
	if (value.find("us") != std::string::npos)
		return v / 1000;
	if (value.find("ms") != std::string::npos)
		return v;
	return v * 1000; // seconds
}

WrkResult runWrk(int port, int seconds)
{
	const std::string command = "wrk -t1 -c2 -d" + std::to_string(seconds) +
				    "s --latency http://127.0.0.1:" + std::to_string(port) + "/api/state 2>&1";
	FILE *pipe = popen(command.c_str(), "r");
	std::string out;
	char buf[4096];
	while (size_t n = fread(buf, 1, sizeof buf, pipe))
		out.append(buf, n);
	pclose(pipe);
	WrkResult r;
	std::istringstream lines(out);
	std::string line;
	// Picks lines by their first word, with leading spaces skipped by the stream. A label that
	// never appears leaves its field at 0.
	while (std::getline(lines, line)) {
		std::istringstream words(line);
		std::string first, second;
		words >> first >> second;
		if (first == "Requests/sec:")
			r.requestsPerSecond = std::stod(second);
		else if (first == "50%")
			r.p50Ms = toMs(second);
		else if (first == "99%")
			r.p99Ms = toMs(second);
	}
	return r;
}

// Sorts its own copy, so the caller's order stays. The list must not be empty; with three rounds
// the middle is index 1.
double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

void playerWithTracks(MusicServer &player, const std::string &bigFile)
{
	std::vector<Track> tracks;
	for (int i = 0; i < 12; i++) {
		Track t;
		t.id = "QzpcVHVuZXNcQWxidW1cVHJhY2sg" + std::to_string(i);
		t.title = "Night Drive " + std::to_string(i);
		t.album = "Coastline";
		t.artist = "Ann Artist";
		// Every track points at the one big file, so the id ending in 0 that the Range clients ask
		// for streams it.
		t.path = bigFile;
		t.coverPath = "/tmp/cover.jpg";
		t.single = false;
		tracks.push_back(t);
	}
	std::string message;
	player.setShuffle(false);
	TrackList::Builder builder;
	for (const Track &track : tracks)
		builder.add(track);
	player.librarySink().installTrackList(builder.finish(), message);
	player.play();
	player.setProgress(83.456789, 215.04);
}

} // namespace

int main()
{
	fixtures::TempDir dir;
	const std::string bigFile = (dir.path() / "big.flac").string();
	{
		// 200 MB of real bytes (not a sparse file), so reads touch memory the way audio files do.
		std::ofstream out(bigFile, std::ios::binary);
		std::string block(1 << 20, '\0');
		// The product is taken before the shift, and the cast keeps bits 24 to 31: i = 1 gives
		// 0x9E, i = 2 gives 0x3C.
		for (size_t i = 0; i < block.size(); i++)
			block[i] = static_cast<char>(i * 2654435761u >> 24);
		for (int i = 0; i < 200; i++)
			out.write(block.data(), static_cast<std::streamsize>(block.size()));
	}

	MusicServer player;
	playerWithTracks(player, bigFile);
	if (!player.startServer(dir.path().string(), 18787)) {
		std::fprintf(stderr, "no free port\n");
		return 1;
	}

	// The handler below captures this string by reference, so it must outlive the bare server.
	const std::string body = player.stateJson();
	httplib::Server bare;
	bare.new_task_queue = [] { return new httplib::ThreadPool(2); };
	bare.set_tcp_nodelay(true); // as ours: otherwise both wait ~40 ms on delayed ACKs
	bare.Get("/api/state", [&body](const httplib::Request &, httplib::Response &res) {
		res.set_content(body, "application/json; charset=utf-8");
	});
	const int barePort = bare.bind_to_any_port("127.0.0.1");
	std::thread bareThread([&] { bare.listen_after_bind(); });
	// listen_after_bind blocks in its own thread; without this wait the first run could start
	// before the server accepts.
	while (!bare.is_running())
		std::this_thread::sleep_for(std::chrono::milliseconds(1));

	std::printf("GET /api/state, %zu-byte body, wrk -t1 -c2, 5 s per run, runs alternating\n", body.size());
	std::vector<double> oursRps, bareRps, oursP50, bareP50, oursP99, bareP99;
	for (int round = 0; round < 3; round++) {
		const WrkResult o = runWrk(player.port(), 5);
		const WrkResult b = runWrk(barePort, 5);
		oursRps.push_back(o.requestsPerSecond);
		bareRps.push_back(b.requestsPerSecond);
		oursP50.push_back(o.p50Ms);
		bareP50.push_back(b.p50Ms);
		oursP99.push_back(o.p99Ms);
		bareP99.push_back(b.p99Ms);
		std::printf("  round %d: ours %.0f req/s (p50 %.3f ms, p99 %.3f ms), bare %.0f req/s (p50 %.3f ms, p99 "
			    "%.3f ms)\n",
			    round + 1, o.requestsPerSecond, o.p50Ms, o.p99Ms, b.requestsPerSecond, b.p50Ms, b.p99Ms);
	}
	// Each list is sorted on its own, so the ratio is between two medians, not a median of
	// per-round ratios.
	std::printf("median: ours %.0f req/s, bare %.0f req/s, throughput ratio %.3f; p99 ours %.3f ms, bare %.3f ms\n",
		    median(oursRps), median(bareRps), median(oursRps) / median(bareRps), median(oursP99),
		    median(bareP99));
	bare.stop();
	bareThread.join();

	// Peak memory while 20 Range requests stream the 200 MB file, two clients at a time.
	std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak resident size
	// The baseline is the current size, read after the reset; the peak read later also includes
	// the client threads' own buffers.
	const long before = benchlib::statusKb("VmRSS:");
	std::atomic<int> next{0};
	std::atomic<size_t> received{0};
	auto client = [&] {
		httplib::Client cli("127.0.0.1", player.port());
		// The shared counter hands each index to one thread. Request 0 reads the whole 209,715,200
		// bytes, request 19 the last 19,715,200.
		for (int i; (i = next++) < 20;) {
			const std::string range = "bytes=" + std::to_string(i * 10'000'000) + "-";
			auto res = cli.Get("/media/" + std::string("QzpcVHVuZXNcQWxidW1cVHJhY2sg0"), {{"Range", range}},
					   [&](const char *, size_t n) {
						   // Chunks are counted and dropped, so the downloaded bodies don't pile
						   // up in the memory being measured.
						   received += n;
						   return true;
					   });
			if (!res || res->status != 206)
				std::fprintf(stderr, "range request %d failed\n", i);
		}
	};
	std::thread a(client), b(client);
	a.join();
	b.join();
	const long peak = benchlib::statusKb("VmHWM:");
	std::printf("20 Range requests on a 200 MB file: %.1f MB sent, resident %ld kB before, peak %ld kB, growth "
		    "%.2f MB\n",
		    received / 1e6, before, peak, (peak - before) / 1024.0);
	return 0;
}
