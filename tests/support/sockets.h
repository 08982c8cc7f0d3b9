#pragma once

// Plain sockets for the server tests: ports held by other listeners and hand-written requests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace fixtures {

// A listening IPv4 socket on addr:port, as another program would hold it (with SO_REUSEPORT, the
// most permissive neighbour there is). ok() is false when the port could not be taken.
class HeldPort
{
public:
	explicit HeldPort(int port, const char *addr = "127.0.0.1")
	{
		fd_ = socket(AF_INET, SOCK_STREAM, 0);
		int yes = 1;
		setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
		setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
		sockaddr_in sa{};
		sa.sin_family = AF_INET;
		sa.sin_port = htons(static_cast<uint16_t>(port));
		inet_pton(AF_INET, addr, &sa.sin_addr);
		ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(fd_, 4) == 0;
	}
	~HeldPort() { close(fd_); }
	HeldPort(const HeldPort &) = delete;
	HeldPort &operator=(const HeldPort &) = delete;
	bool ok() const { return ok_; }

private:
	int fd_ = -1;
	bool ok_ = false;
};

// True when a TCP connection to addr:port is accepted.
inline bool canConnect(int port, const char *addr = "127.0.0.1")
{
	const int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(static_cast<uint16_t>(port));
	inet_pton(AF_INET, addr, &sa.sin_addr);
	const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
	close(fd);
	return ok;
}

// Sends a request exactly as written and returns everything the server answers until it closes.
inline std::string rawRequest(int port, const std::string &request)
{
	const int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(static_cast<uint16_t>(port));
	inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
	std::string answer;
	if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
		send(fd, request.data(), request.size(), 0);
		char buf[4096];
		ssize_t n;
		while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
			answer.append(buf, static_cast<size_t>(n));
	}
	close(fd);
	return answer;
}

} // namespace fixtures
