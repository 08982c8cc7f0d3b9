#include "guarded_server.h"

#include "peer_user.h"

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

thread_local Connection *currentConnection = nullptr;

#ifdef _WIN32
int pollOnce(socket_t sock, short events, int timeoutMs)
{
	WSAPOLLFD fd = {};
	fd.fd = sock;
	fd.events = events;
	return WSAPoll(&fd, 1, timeoutMs);
}
void closeSocket(socket_t sock)
{
	closesocket(sock);
}
void shutdownSocket(socket_t sock)
{
	shutdown(sock, SD_BOTH);
}
void makeNonBlocking(socket_t sock)
{
	u_long on = 1;
	ioctlsocket(sock, FIONBIO, &on);
}
bool wouldBlock()
{
	return WSAGetLastError() == WSAEWOULDBLOCK;
}
constexpr int kSendFlags = 0;
#else
int pollOnce(socket_t sock, short events, int timeoutMs)
{
	pollfd fd = {};
	fd.fd = sock;
	fd.events = events;
	int n;
	while ((n = poll(&fd, 1, timeoutMs)) < 0 && errno == EINTR) {
	}
	return n;
}
void closeSocket(socket_t sock)
{
	close(sock);
}
void shutdownSocket(socket_t sock)
{
	shutdown(sock, SHUT_RDWR);
}
void makeNonBlocking(socket_t sock)
{
	fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
}
bool wouldBlock()
{
	return errno == EAGAIN || errno == EWOULDBLOCK;
}
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// Waits until the socket is ready or the deadline passes (0), in short slices that watch the server's
// closing flag: a shut-down socket wakes a waiting poll on Linux, but not everywhere (Wine).
int waitFor(socket_t sock, short events, Clock::time_point deadline, const std::atomic<bool> &closing)
{
	constexpr auto kSlice = std::chrono::milliseconds(50);
	for (;;) {
		if (closing)
			return -1;
		const auto left = deadline - Clock::now();
		if (left <= Clock::duration::zero())
			return 0;
		const auto slice = std::min<Clock::duration>(left, kSlice);
		const int n = pollOnce(
			sock, events,
			static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()) + 1);
		if (n != 0)
			return n;
	}
}

void addressOf(const sockaddr_storage &address, std::string &ip, int &port)
{
	char text[INET6_ADDRSTRLEN] = "";
	if (address.ss_family == AF_INET) {
		const auto *in = reinterpret_cast<const sockaddr_in *>(&address);
		inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
		port = ntohs(in->sin_port);
	} else if (address.ss_family == AF_INET6) {
		const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address);
		inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
		port = ntohs(in6->sin6_port);
	}
	ip = text;
}

// One request's reads share a deadline; each write waits for the client at most a set time. Reads are
// buffered: the library reads request lines a byte at a time.
class ConnectionStream : public httplib::Stream
{
public:
	ConnectionStream(socket_t sock, Clock::time_point readDeadline, std::chrono::milliseconds writeTimeout,
			 const std::atomic<bool> &closing)
	    : sock_(sock), readDeadline_(readDeadline), writeTimeout_(writeTimeout), closing_(closing)
	{
	}

	bool is_readable() const override
	{
		return offset_ < filled_ || waitFor(sock_, POLLIN, readDeadline_, closing_) > 0;
	}

	bool is_writable() const override
	{
		return waitFor(sock_, POLLOUT, Clock::now() + writeTimeout_, closing_) > 0;
	}

	ssize_t read(char *ptr, size_t size) override
	{
		while (offset_ == filled_) {
			if (waitFor(sock_, POLLIN, readDeadline_, closing_) <= 0) {
				timedOut_ = true; // the request's time is up, or the server is stopping
				return -1;
			}
			const auto n = recv(sock_, buffer_, sizeof buffer_, 0);
			if (n < 0 && wouldBlock())
				continue;
			if (n <= 0)
				return n;
			offset_ = 0;
			filled_ = static_cast<size_t>(n);
		}
		const size_t count = std::min(size, filled_ - offset_);
		std::memcpy(ptr, buffer_ + offset_, count);
		offset_ += count;
		return static_cast<ssize_t>(count);
	}

	ssize_t write(const char *ptr, size_t size) override
	{
		for (;;) {
			if (!is_writable())
				return -1;
			const auto n = send(sock_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)), kSendFlags);
			if (n < 0 && wouldBlock())
				continue;
			return n;
		}
	}

	void get_remote_ip_and_port(std::string &ip, int &port) const override
	{
		sockaddr_storage address = {};
		socklen_t length = sizeof address;
		if (getpeername(sock_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
			addressOf(address, ip, port);
	}

	void get_local_ip_and_port(std::string &ip, int &port) const override
	{
		sockaddr_storage address = {};
		socklen_t length = sizeof address;
		if (getsockname(sock_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
			addressOf(address, ip, port);
	}

	socket_t socket() const override { return sock_; }

	bool timedOut() const { return timedOut_; }

private:
	socket_t sock_;
	Clock::time_point readDeadline_;
	std::chrono::milliseconds writeTimeout_;
	const std::atomic<bool> &closing_;
	bool timedOut_ = false;
	char buffer_[4096];
	size_t offset_ = 0, filled_ = 0;
};

} // namespace

GuardedServer::GuardedServer() : GuardedServer(Limits()) {}

GuardedServer::GuardedServer(const Limits &limits) : limits_(limits) {}

Connection *GuardedServer::current()
{
	return currentConnection;
}

bool GuardedServer::enter(socket_t sock)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (closing_)
		return false;
	open_.insert(sock);
	return true;
}

void GuardedServer::leave(socket_t sock)
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		open_.erase(sock);
	}
	shutdownSocket(sock);
	closeSocket(sock);
}

void GuardedServer::closeConnections()
{
	std::lock_guard<std::mutex> lock(mutex_);
	closing_ = true; // every wait notices within a slice
	for (socket_t sock : open_)
		shutdownSocket(sock); // the socket stays open until its own thread closes it
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
	if (!enter(sock)) {
		closeSocket(sock);
		return false;
	}
	makeNonBlocking(sock); // every wait is ours, in slices (see waitFor)
	Connection connection;
	connection.ownUser = peerIsOwnUser(sock);
	currentConnection = &connection;
	// Another user's peer gets one request, read briefly, and its refusal.
	const size_t requests = connection.ownUser ? limits_.requestsPerConnection : 1;
	const auto readTime = connection.ownUser ? limits_.request : limits_.foreignRequest;
	bool ok = false;
	for (size_t served = 0; served < requests; served++) {
		if (waitFor(sock, POLLIN, Clock::now() + limits_.idle, closing_) <= 0)
			break; // idle too long, or closed
		ConnectionStream stream(sock, Clock::now() + readTime, limits_.write, closing_);
		bool closed = false;
		// Ranges are answered by the file routes themselves: the library would answer them from any body.
		ok = process_request(stream, served + 1 == requests, closed,
				     [](httplib::Request &req) { req.ranges.clear(); });
		if (!ok || closed || connection.closeAfter || stream.timedOut() || closing_)
			break;
	}
	currentConnection = nullptr;
	leave(sock);
	return ok;
}
