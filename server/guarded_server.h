#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

// What the request guard needs to know about the connection a request came on.
struct Connection
{
	bool ownUser = true;     // the peer runs as our user
	bool closeAfter = false; // the guard refused the request: answer, then close
};

// The HTTP library's server with its connections handled here: each is read with a deadline per request
// (a client that sends its headers a byte at a time cannot hold a thread for long), kept alive for a
// bounded idle time and number of requests, and known by its socket, so that stopping the server closes
// every connection at once instead of waiting for clients. The peer of each connection is looked up once,
// for the guard.
class GuardedServer : public httplib::Server
{
public:
	struct Limits
	{
		std::chrono::milliseconds idle{5000};           // waiting for the next request on a connection
		std::chrono::milliseconds request{3000};        // reading one request, headers and body
		std::chrono::milliseconds foreignRequest{1000}; // the same, for a peer of another user
		std::chrono::milliseconds write{5000};          // each write to a client that does not read
		size_t requestsPerConnection = 100;
	};

	GuardedServer();
	explicit GuardedServer(const Limits &limits);

	// Shuts every client connection down (blocked reads and writes return at once) and refuses new ones.
	// Called before stop().
	void closeConnections();

	// The connection served on the calling thread, while a request is handled; else null.
	static Connection *current();

private:
	bool process_and_close_socket(socket_t sock) override;
	bool enter(socket_t sock);
	void leave(socket_t sock);

	const Limits limits_;
	std::mutex mutex_;
	std::set<socket_t> open_;
	std::atomic<bool> closing_{false};
};
