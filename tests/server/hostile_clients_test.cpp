// Clients that send too much, too little, too many requests at once or come as another user: each is
// answered as HTTP says, none costs the owner its answers.

#include "server_fixture.h"
#include "support/sockets.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "support/another_user.h"
#include <poll.h>
#endif

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

size_t count(const std::string &text, const std::string &piece)
{
	size_t n = 0;
	for (size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at += piece.size())
		n++;
	return n;
}

std::string hostHeader(int port)
{
	return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

} // namespace

TEST_F(ServerTest, HeadersBeyondTheBudgetAre431)
{
	const std::string start = "GET /api/state HTTP/1.1\r\n" + hostHeader(player.port());
	// Headers of a browser with a few cookies pass.
	std::string answer = fixtures::rawRequest(player.port(), start + "Cookie: " + std::string(8000, 'c') +
									 "\r\nConnection: close\r\n\r\n");
	EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 80);
	// One line, or many lines, beyond 16 KiB do not.
	answer = fixtures::rawRequest(player.port(),
				      start + "X-Long: " + std::string(20000, 'x') + "\r\nConnection: close\r\n\r\n");
	EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer.substr(0, 80);
	std::string many = start;
	for (int i = 0; i < 400; i++)
		many += "X-H" + std::to_string(i) + ": " + std::string(60, 'v') + "\r\n";
	answer = fixtures::rawRequest(player.port(), many + "Connection: close\r\n\r\n");
	EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer.substr(0, 80);
	// A line that never ends is refused as soon as it is over the budget, not when it ends.
	answer = fixtures::rawRequest(player.port(), start + "X-Endless: " + std::string(64 * 1024, 'e'));
	EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer.substr(0, 80);
}

TEST_F(ServerTest, PipelinedRequestsAreAllAnsweredInOrder)
{
	std::string requests;
	for (int i = 0; i < 200; i++)
		requests += std::string("GET ") + (i % 2 ? "/overlay/app.js" : "/api/state") + " HTTP/1.1\r\n" +
			    hostHeader(player.port()) + (i == 199 ? "Connection: close\r\n" : "") + "\r\n";
	const std::string answer = fixtures::rawRequest(player.port(), requests);
	EXPECT_EQ(count(answer, "HTTP/1.1 200 OK\r\n"), 200u);
	size_t at = 0;
	for (int i = 0; i < 200; i++) {
		const size_t type = answer.find("Content-Type: ", at);
		ASSERT_NE(type, std::string::npos) << "answer " << i;
		const std::string expected = i % 2 ? "Content-Type: text/javascript" : "Content-Type: application/json";
		EXPECT_EQ(answer.compare(type, expected.size(), expected), 0) << "answer " << i << " out of order";
		at = type + 1;
	}
}

TEST_F(ServerTest, RequestLinesEndingInALineFeedAloneAreAnswered)
{
	const auto start = std::chrono::steady_clock::now();
	const std::string answer = fixtures::rawRequest(
		player.port(), "GET /api/state HTTP/1.1\nHost: 127.0.0.1:" + std::to_string(player.port()) +
				       "\nConnection: close\n\n");
	EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
	EXPECT_LT(std::chrono::steady_clock::now() - start, fixtures::scaled(2s)) << "answered, not left to time out";
}

TEST_F(ServerTest, RequestsAreCheckedBeforeAContinueIsSent)
{
	loadTracks(player, 3);
	const std::string body = "{\"cmd\":\"next\"}";
	const std::string request =
		"POST /api/control HTTP/1.1\r\nHost: evil.example:" + std::to_string(player.port()) +
		"\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
	const std::string answer = fixtures::rawRequest(player.port(), request);
	EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << answer;
	EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
	EXPECT_EQ(player.snapshot().index, 0);
}

TEST_F(ServerTest, TwoHostHeadersAreRefused)
{
	loadTracks(player, 3);
	const std::string answer =
		fixtures::rawRequest(player.port(), "GET /api/state HTTP/1.1\r\n" + hostHeader(player.port()) +
							    "Host: evil.example\r\nConnection: close\r\n\r\n");
	EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << answer;
}

TEST_F(ServerTest, HundredsOfIdleAndSlowConnectionsLeaveThePollAnswered)
{
	fixtures::Holders holders(player.port());
	holders.idleKeepAlive(200);
	holders.slowHeaders(100);
	std::this_thread::sleep_for(200ms);
#ifdef _WIN32
	// Under Wine the owner of each new connection is looked up in Linux's table read through a file, some
	// milliseconds each: the first poll may wait for three hundred of those.
	const time_t timeout = 10;
#else
	const time_t timeout = 2;
#endif
	for (int i = 0; i < 20; i++) {
		httplib::Client poll("127.0.0.1", player.port());
		poll.set_read_timeout(timeout, 0);
		auto res = poll.Get("/api/state");
		ASSERT_TRUE(res) << "poll " << i << " got no answer";
		EXPECT_EQ(res->status, 200);
	}
}

#ifndef _WIN32
// A process of another user gets its refusal and the end of the connection at once, whether it sends a
// request or nothing at all; the owner is served all the while.
TEST_F(ServerTest, AnotherUsersConnectionsEndAtOnce)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "acting as another user needs root";
	const int port = player.port();
	const std::string report = fixtures::asAnotherUser([port] {
		std::vector<fixtures::Socket> held;
		std::string out;
		for (int i = 0; i < 100; i++) {
			const fixtures::Socket fd = socket(AF_INET, SOCK_STREAM, 0);
			sockaddr_in sa{};
			sa.sin_family = AF_INET;
			sa.sin_port = htons(static_cast<uint16_t>(port));
			inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
			if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
				return std::string("connect failed");
			held.push_back(fd);
		}
		// Sending nothing, each reads the refusal and then the end, without waiting for a timeout.
		const auto start = std::chrono::steady_clock::now();
		int ended = 0;
		for (fixtures::Socket fd : held) {
			std::string answer;
			char buf[512];
			for (;;) {
				pollfd p = {fd, POLLIN, 0};
				if (poll(&p, 1, 3000) <= 0)
					break;
				const ssize_t n = recv(fd, buf, sizeof buf, 0);
				if (n <= 0) {
					ended += answer.rfind("HTTP/1.1 403 Forbidden", 0) == 0 ? 1 : 0;
					break;
				}
				answer.append(buf, static_cast<size_t>(n));
			}
		}
		const double ms =
			std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
		for (fixtures::Socket fd : held)
			fixtures::closeSocket(fd);
		return std::to_string(ended) + " " + std::to_string(ms);
	});
	int ended = 0;
	double ms = 0;
	ASSERT_EQ(std::sscanf(report.c_str(), "%d %lf", &ended, &ms), 2) << report;
	EXPECT_EQ(ended, 100);
	EXPECT_LT(ms, 1000.0 * fixtures::timeScale()) << "closed by the server at once, not by its idle timeout";
	auto res = client->Get("/api/state");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
}
#endif

// A query of many parameters (a long one, or hundreds of short ones) is answered, never met with silence.
TEST_F(ServerTest, LongQueriesAreAnswered)
{
	const struct
	{
		const char *name;
		std::string query;
	} cases[] = {
		{"500 parameters",
		 [] {
			 std::string q;
			 for (int i = 0; i < 500; i++)
				 q += (i ? "&p" : "p") + std::to_string(i) + "=1";
			 return q;
		 }()},
		{"5000 parameters",
		 [] {
			 std::string q;
			 for (int i = 0; i < 5000; i++)
				 q += (i ? "&p" : "p") + std::to_string(i) + "=1";
			 return q;
		 }()},
		{"one long parameter", "limit=" + std::string(12000, '1')},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		for (const char *route : {"/api/state", "/api/queue"}) {
			const std::string answer = fixtures::rawRequest(
				player.port(), std::string("GET ") + route + "?" + c.query + " HTTP/1.1\r\n" +
						       hostHeader(player.port()) + "Connection: close\r\n\r\n");
			ASSERT_FALSE(answer.empty()) << route << ": no answer";
			const int status = std::atoi(answer.c_str() + 9);
			EXPECT_TRUE(status == 200 || status == 400 || status == 414 || status == 431)
				<< route << ": " << answer.substr(0, 40);
		}
	}
	EXPECT_EQ(client->Get("/api/state")->status, 200) << "and the server goes on";
}

#ifndef _WIN32
namespace {

// What the test program was started with (its runner's own descriptors), before any server.
const std::set<int> kInherited = [] {
	std::set<int> fds;
	for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
		std::error_code ec;
		// (Not the listing's own descriptor, which is gone once it is done.)
		if (std::filesystem::read_symlink(entry.path(), ec).filename() != "fd")
			fds.insert(std::atoi(entry.path().filename().c_str()));
	}
	return fds;
}();

} // namespace

// Nothing the server opens is handed to a program the host starts: its listening socket, its connections
// and the files it serves are all closed on exec.
TEST_F(ServerTest, ItsDescriptorsCloseOnExec)
{
	fixtures::writeText(root / "t.mp3", std::string(300000, 'x'));
	const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(static_cast<uint16_t>(player.port()));
	inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
	ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
	// A kept connection, in the middle of a large answer: the server's connection and file are open.
	const std::string request = "GET /overlay/index.html HTTP/1.1\r\n" + hostHeader(player.port()) + "\r\n";
	send(client, request.data(), request.size(), 0);
	char buf[64];
	ASSERT_GT(recv(client, buf, sizeof buf, 0), 0);
	std::this_thread::sleep_for(50ms);
	size_t checked = 0;
	for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
		const int fd = std::atoi(entry.path().filename().c_str());
		if (fd == client || kInherited.count(fd))
			continue;
		const int flags = fcntl(fd, F_GETFD);
		if (flags < 0)
			continue; // the directory's own descriptor, gone already
		std::error_code ec;
		const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
		EXPECT_TRUE(flags & FD_CLOEXEC) << fd << " -> " << target;
		checked++;
	}
	EXPECT_GT(checked, 1u);
	close(client);
}
#endif
