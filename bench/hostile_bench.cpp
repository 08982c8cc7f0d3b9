// The owner's state poll while other connections misbehave, and the server's memory under header floods.
// The server runs in this process; the misbehaving clients run in a child process (as this user, and as
// "nobody" when run as root), so that their own memory is not counted.
//   poll latency: 200 polls, each on a new connection (the worst case), p50/p99, with nothing else, with
//                 200 idle keep-alive connections, and with 200 connections sending headers a byte a second
//   memory:       32 connections sending one endless header line, or endless small header lines, for
//                 SECONDS (default 30); the resident size before, at its peak, and after
//   pipelining:   200 requests in one send, the answers counted
//   hostile-bench [SECONDS]

#include "percentile.h"
#include "process_stats.h"

#include "session/music_server.h"
#include "support/fixtures.h"
#include "support/sockets.h"

#include <httplib.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void pollLatency(int port, const char *what)
{
	std::vector<double> ms;
	for (int i = 0; i < 200; i++) {
		httplib::Client poll("127.0.0.1", port);
		poll.set_read_timeout(60, 0);
		const auto start = Clock::now();
		auto res = poll.Get("/api/state");
		ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
		if (!res || res->status != 200)
			std::printf("  poll %d failed\n", i);
	}
	std::printf("  %-44s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", what, benchlib::percentile(ms, 0.5),
		    benchlib::percentile(ms, 0.99), benchlib::percentile(ms, 1.0));
}

fixtures::Socket connectTo(int port)
{
	const fixtures::Socket fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(static_cast<uint16_t>(port));
	inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
	if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

// Runs `clients` in a child process (as nobody when asked) until it is killed; returns its pid.
template <class Clients>
pid_t inChild(bool asNobody, Clients clients)
{
	const pid_t pid = fork();
	if (pid == 0) {
		if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0))
			_exit(2);
		signal(SIGPIPE, SIG_IGN);
		clients();
		_exit(0);
	}
	return pid;
}

void stopChild(pid_t pid)
{
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
}

// n connections that each send one request and then stay open and silent.
void idleConnections(int port, int n)
{
	std::vector<fixtures::Socket> held;
	const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
	for (int i = 0; i < n; i++) {
		const fixtures::Socket fd = connectTo(port);
		send(fd, request.data(), request.size(), MSG_NOSIGNAL);
		held.push_back(fd);
	}
	pause();
}

// n connections that send their headers a byte a second, for ever.
void slowConnections(int port, int n)
{
	std::vector<fixtures::Socket> held;
	for (int i = 0; i < n; i++)
		held.push_back(connectTo(port));
	const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
	for (size_t i = 0;; i++) {
		for (fixtures::Socket fd : held)
			send(fd, i < request.size() ? &request[i] : "x", 1, MSG_NOSIGNAL);
		sleep(1);
	}
}

// n connections that send `piece` after their request line without end, reconnecting when closed.
void flood(int port, int n, const std::string &piece)
{
	const std::string start = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
	std::vector<std::thread> threads;
	for (int t = 0; t < n; t++)
		threads.emplace_back([&] {
			std::string block;
			while (block.size() < 64 * 1024)
				block += piece;
			for (;;) {
				const fixtures::Socket fd = connectTo(port);
				if (fd < 0) {
					usleep(1000);
					continue;
				}
				send(fd, start.data(), start.size(), MSG_NOSIGNAL);
				while (send(fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
				}
				char sink[4096];
				while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
				}
				close(fd);
			}
		});
	for (auto &t : threads)
		t.join();
}

void memoryUnderFlood(int port, const char *what, bool asNobody, const std::string &piece, int seconds)
{
	const long before = benchlib::statusKb("VmRSS:");
	std::ofstream("/proc/self/clear_refs") << "5";
	const pid_t child = inChild(asNobody, [&] { flood(port, 32, piece); });
	long peak = before;
	for (int i = 0; i < seconds * 10; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		peak = std::max(peak, benchlib::statusKb("VmRSS:"));
	}
	httplib::Client poll("127.0.0.1", port);
	auto res = poll.Get("/api/state");
	stopChild(child);
	std::this_thread::sleep_for(std::chrono::seconds(1));
	std::printf("  %-44s RSS %ld kB before, peak %ld kB (+%.1f MB), %ld kB after; poll during: %s\n", what, before,
		    peak, (peak - before) / 1024.0, benchlib::statusKb("VmRSS:"),
		    res && res->status == 200 ? "200" : "none");
}

} // namespace

int main(int argc, char **argv)
{
	const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
	signal(SIGPIPE, SIG_IGN);
	fixtures::TempDir dir;
	MusicServer player;
	if (!player.startServer(dir.path().string(), 18787)) {
		std::fprintf(stderr, "no free port\n");
		return 1;
	}
	const int port = player.port();
	const bool root = geteuid() == 0;

	std::printf("Owner's state poll, a new connection each (200 polls):\n");
	pollLatency(port, "alone");
	for (bool nobody : {false, true}) {
		if (nobody && !root) {
			std::printf("  (another user's connections need root)\n");
			break;
		}
		const char *who = nobody ? "another user" : "this user";
		pid_t child = inChild(nobody, [&] { idleConnections(port, 200); });
		std::this_thread::sleep_for(std::chrono::seconds(1));
		pollLatency(port, (std::string("200 idle connections of ") + who).c_str());
		stopChild(child);
		child = inChild(nobody, [&] { slowConnections(port, 200); });
		std::this_thread::sleep_for(std::chrono::seconds(1));
		pollLatency(port, (std::string("200 slow connections of ") + who).c_str());
		stopChild(child);
	}

	std::printf("Resident memory under header floods on 32 connections, %d s each:\n", seconds);
	memoryUnderFlood(port, "one endless header line", false, "x", seconds);
	memoryUnderFlood(port, "endless small header lines", false, "X-A: b\r\n", seconds);
	if (root)
		memoryUnderFlood(port, "endless header line, another user", true, "x", seconds);

	std::string requests;
	for (int i = 0; i < 200; i++)
		requests += "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
			    (i == 199 ? "Connection: close\r\n" : "") + "\r\n";
	const std::string answer = fixtures::rawRequest(port, requests);
	size_t answers = 0;
	for (size_t at = 0; (at = answer.find("HTTP/1.1 200", at)) != std::string::npos; at++)
		answers++;
	std::printf("Pipelining: 200 requests in one send, %zu answers\n", answers);
	return 0;
}
