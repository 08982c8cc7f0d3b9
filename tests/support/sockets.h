#pragma once

// Plain sockets for the server tests: ports held by other listeners and hand-written requests.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace fixtures {

#ifdef _WIN32
using Socket = SOCKET;
inline void closeSocket(Socket s)
{
	closesocket(s);
}
constexpr int kNoSignal = 0;
#else
using Socket = int;
inline void closeSocket(Socket s)
{
	close(s);
}
constexpr int kNoSignal = MSG_NOSIGNAL;
#endif

inline void setOption(Socket s, int level, int name, int value)
{
	setsockopt(s, level, name, reinterpret_cast<const char *>(&value), sizeof value);
}

// A listening IPv4 socket on addr:port, as another program would hold it (with SO_REUSEADDR and, where
// there is one, SO_REUSEPORT: the most permissive neighbour there is). ok() is false when the port could
// not be taken.
class HeldPort
{
public:
	explicit HeldPort(int port, const char *addr = "127.0.0.1")
	{
		fd_ = socket(AF_INET, SOCK_STREAM, 0);
		setOption(fd_, SOL_SOCKET, SO_REUSEADDR, 1);
#ifdef SO_REUSEPORT
		setOption(fd_, SOL_SOCKET, SO_REUSEPORT, 1);
#endif
		sockaddr_in sa{};
		sa.sin_family = AF_INET;
		sa.sin_port = htons(static_cast<uint16_t>(port));
		inet_pton(AF_INET, addr, &sa.sin_addr);
		ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(fd_, 4) == 0;
	}
	~HeldPort()
	{
		closeSocket(fd_);
	}
	HeldPort(const HeldPort &) = delete;
	HeldPort &operator=(const HeldPort &) = delete;
	bool ok() const
	{
		return ok_;
	}

private:
	Socket fd_;
	bool ok_ = false;
};

// True when a TCP connection to addr:port is accepted.
inline bool canConnect(int port, const char *addr = "127.0.0.1")
{
	const Socket fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(static_cast<uint16_t>(port));
	inet_pton(AF_INET, addr, &sa.sin_addr);
	const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
	closeSocket(fd);
	return ok;
}

// Sends a request exactly as written and returns everything the server answers until it closes.
// With headOnly, only the start of the answer is kept and the rest read and dropped.
inline std::string rawRequest(int port, const std::string &request, bool headOnly = false)
{
	const Socket fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(static_cast<uint16_t>(port));
	inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
	std::string answer;
	if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
		send(fd, request.data(), static_cast<int>(request.size()), 0);
		char buf[4096];
		int n;
		while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
			if (!headOnly || answer.size() < sizeof buf)
				answer.append(buf, static_cast<size_t>(n));
		}
	}
	closeSocket(fd);
	return answer;
}

// Connections that hold a server thread the way browsers and attackers do.
class Holders
{
public:
	explicit Holders(int port) : port_(port) {}
	~Holders()
	{
		stop_ = true;
		if (dribbler_.joinable())
			dribbler_.join();
		for (Socket fd : fds_)
			closeSocket(fd);
	}

	// Sends its request headers one byte a second, and never finishes them.
	void slowHeaders(int n)
	{
		for (int i = 0; i < n; i++)
			slow_.push_back(connectTo());
		dribbler_ = std::thread([this] {
			const std::string request =
				"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
				"\r\nX-Padding: " + std::string(200, 'x') + "\r\n\r\n";
			for (size_t i = 0; i < request.size() && !stop_; i++) {
				for (Socket fd : slow_)
					send(fd, &request[i], 1, kNoSignal);
				for (int k = 0; k < 100 && !stop_; k++)
					std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
		});
	}

	// Sends one whole request, reads its answer, and then keeps the connection open and idle.
	void idleKeepAlive(int n)
	{
		for (int i = 0; i < n; i++) {
			const Socket fd = connectTo();
			const std::string request =
				"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
			send(fd, request.data(), static_cast<int>(request.size()), kNoSignal);
			char buf[4096];
			recv(fd, buf, sizeof buf, 0);
		}
	}

	// Asks for a large file and never reads the answer.
	void stalledReaders(int n, const std::string &path)
	{
		for (int i = 0; i < n; i++) {
			const Socket fd = connectTo();
			setOption(fd, SOL_SOCKET, SO_RCVBUF, 4096);
			const std::string request =
				"GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
			send(fd, request.data(), static_cast<int>(request.size()), kNoSignal);
		}
	}

private:
	Socket connectTo()
	{
		const Socket fd = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in sa{};
		sa.sin_family = AF_INET;
		sa.sin_port = htons(static_cast<uint16_t>(port_));
		inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
		connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
		fds_.push_back(fd);
		return fd;
	}

	int port_;
	std::vector<Socket> fds_, slow_;
	std::thread dribbler_;
	std::atomic<bool> stop_{false};
};

} // namespace fixtures
