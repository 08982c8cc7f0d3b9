#pragma once

#include "http_daemon.h"

#include "library/blocking_pool.h"

#include <cstdint>
#include <memory>
#include <string>

class RouteHost;

// The embedded overlay server of one source: the route table on the HTTP daemon, and the threads that open
// files for it. Owned by the source's hub; the routes reach the source only through RouteHost.
class EmbeddedServer
{
public:
	explicit EmbeddedServer(RouteHost &host);
	~EmbeddedServer(); // stops
	EmbeddedServer(const EmbeddedServer &) = delete;
	EmbeddedServer &operator=(const EmbeddedServer &) = delete;

	// Serves overlayDir and the routes on the first free port from startPort (18787 when not positive), of
	// 30; returns the port, or 0 when none was free.
	int32_t start(const std::string &overlayDir, int32_t startPort);
	// Closes every connection and returns; work on a file the system holds up is left to finish alone.
	void stop();
	bool running() const;

private:
	Reply route(HttpRequest &req);

	RouteHost &host_;
	std::string overlayDir_;
	int32_t port_ = 0;
	// Destroyed in reverse order: the daemon first (no request can start work after it), then the file
	// threads.
	std::unique_ptr<BlockingPool> files_;
	// The library's search text, shared with the file thread that makes it.
	HttpDaemon daemon_;
};
