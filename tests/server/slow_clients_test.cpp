// Clients that are slow, idle or oversized must not hold up the overlay's polls, nor the server's stop.

#include "server_fixture.h"
#include "support/hang_fs.h"
#include "support/sockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double p99(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.99))];
}

} // namespace

TEST_F(ServerTest, SlowAndIdleClientsDoNotDelayAStatePoll)
{
	fixtures::Holders holders(player.port());
	holders.slowHeaders(8);
	holders.idleKeepAlive(8);
	std::this_thread::sleep_for(200ms); // all sixteen hold their threads now

	std::vector<double> latencies;
	for (int i = 0; i < 50; i++) {
		httplib::Client poll("127.0.0.1", player.port()); // a new connection each time: the worst case
		const auto start = Clock::now();
		auto res = poll.Get("/api/state");
		latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
		ASSERT_TRUE(res);
		EXPECT_EQ(res->status, 200);
	}
	RecordProperty("p99_ms", std::to_string(p99(latencies)));
	EXPECT_LT(p99(latencies), 100.0 * fixtures::timeScale());
}

TEST_F(ServerTest, StopReturnsAtOnceWhateverClientsAreDoing)
{
	std::string big(8 << 20, 'a');
	fixtures::writeText(root / "big.flac", big);
	Track t;
	t.id = "BIG";
	t.path = fixtures::u8(root / "big.flac");
	std::string message;
	installLibrary(player, {t}, message);

	fixtures::Holders holders(player.port());
	holders.slowHeaders(4);
	holders.idleKeepAlive(4);
	holders.stalledReaders(4, "/media/BIG");
	std::this_thread::sleep_for(300ms);

	const auto start = Clock::now();
	player.stopServer();
	const auto took = Clock::now() - start;
	RecordProperty("stop_ms", std::to_string(std::chrono::duration<double, std::milli>(took).count()));
	EXPECT_LT(took, fixtures::scaled(250ms));
	EXPECT_EQ(player.port(), 0);
}

TEST_F(ServerTest, OversizedBodiesAreRefusedUnread)
{
	const int port = player.port();
	const std::string head = "POST /api/control HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
				 "\r\nContent-Type: application/json\r\n";
	const std::string pause = "{\"cmd\":\"pause\"}";
	loadTracks(player, 2);
	player.play();

	// A body announced at 1 GiB and never sent: refused at once, and the command never runs.
	auto start = Clock::now();
	std::string answer = fixtures::rawRequest(port, head + "Content-Length: 1073741824\r\n\r\n" + pause);
	EXPECT_LT(Clock::now() - start, fixtures::scaled(1s));
	EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
	EXPECT_TRUE(player.snapshot().playing);

	// The limit is 64 KiB: one byte more is refused, the limit itself is served.
	std::string body = pause + std::string(64 * 1024 - pause.size(), ' ');
	answer = fixtures::rawRequest(port, head + "Content-Length: 65537\r\nConnection: close\r\n\r\n" + body + " ");
	EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 80);
	EXPECT_TRUE(player.snapshot().playing);
	answer = fixtures::rawRequest(port, head + "Content-Length: 65536\r\nConnection: close\r\n\r\n" + body);
	EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 80);
	EXPECT_FALSE(player.snapshot().playing);

	// A body of unknown length is not read at all.
	answer = fixtures::rawRequest(port, head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
	EXPECT_EQ(answer.rfind("HTTP/1.1 411", 0), 0u) << answer;
}

TEST_F(ServerTest, AHalfSentRequestTimesOut)
{
	// Headers that never end: the connection is closed after the request's read time, not held.
	const int port = player.port();
	const fixtures::Socket fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(static_cast<uint16_t>(port));
	inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
	ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
	const std::string partial = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
	send(fd, partial.data(), static_cast<int>(partial.size()), fixtures::kNoSignal);
	const auto start = Clock::now();
	std::string answer;
	char buf[256];
	int n;
	while ((n = recv(fd, buf, sizeof buf, 0)) > 0) // until the server gives up on us and closes
		answer.append(buf, static_cast<size_t>(n));
	const auto waited = Clock::now() - start;
	fixtures::closeSocket(fd);
	EXPECT_LT(waited, fixtures::scaled(5s));
	EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 400", 0) == 0) << answer;
}

// A client that keeps connections open for reuse is told how long an idle one stays open, and the server
// keeps it open that long: a client that honours the hint (Node's fetch, for one) closes it first instead
// of sending a request into a connection the server is closing.
TEST_F(ServerTest, AKeptConnectionIsToldWhenItWillBeClosed)
{
	const int port = player.port();
	const std::string head = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
	const auto start = Clock::now();
	const std::string kept = fixtures::rawRequest(port, head + "\r\n"); // read until the server closes
	const auto open = Clock::now() - start;
	EXPECT_EQ(kept.rfind("HTTP/1.1 200", 0), 0u) << kept;
	EXPECT_NE(kept.find("\r\nKeep-Alive: timeout=3\r\n"), std::string::npos) << kept;
	EXPECT_GE(open, 2900ms) << "closed before the time it announced";

	const std::string closed = fixtures::rawRequest(port, head + "Connection: close\r\n\r\n");
	EXPECT_EQ(closed.find("Keep-Alive"), std::string::npos) << closed;
}

#ifndef _WIN32
// A track on a network drive that stopped answering: opening it blocks in the system. The request for it
// waits without holding up anybody else, and the server stops at once all the same.
TEST_F(ServerTest, AFileThatCannotBeOpenedHoldsUpNeitherPollsNorStop)
{
	fixtures::HangFs drive(root / "drive");
	if (!drive.ok())
		GTEST_SKIP() << drive.why();
	Track t;
	t.id = "STUCK";
	t.path = fixtures::u8(drive / "Album/t1.mp3");
	std::string message;
	installLibrary(player, {t}, message);

	std::vector<std::thread> readers;
	for (int i = 0; i < 6; i++) // more than there are file threads
		readers.emplace_back([port = player.port()] {
			httplib::Client c("127.0.0.1", port);
			c.set_read_timeout(30, 0);
			c.Get("/media/STUCK");
		});
	std::this_thread::sleep_for(300ms);
	for (int i = 0; i < 10; i++) {
		auto res = client->Get("/api/state");
		ASSERT_TRUE(res);
		EXPECT_EQ(res->status, 200);
	}

	const auto start = Clock::now();
	player.stopServer();
	const auto took = Clock::now() - start;
	RecordProperty("stop_ms", std::to_string(std::chrono::duration<double, std::milli>(took).count()));
	EXPECT_LT(took, fixtures::scaled(250ms));
	for (std::thread &r : readers)
		r.join(); // their connections were closed
	drive.stop();
}
#endif
