#pragma once

#include "http_message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

// What a route gives back for a request: the answer now, or later (see DeferredReply).
using Reply = std::variant<HttpResponse, DeferredReply>;

// The HTTP side of the embedded server, on GNU libmicrohttpd: one thread waits on every connection at once
// (epoll, or poll on Windows), so idle and slow clients cost no thread and cannot hold up anybody's
// request. Every connection has a fixed memory budget for its request line and headers (431 beyond it)
// and an idle timeout; requests may be pipelined. A connection from a process of another user is answered
// 403 at once and closed. Routes run on the server's thread and must not block; what may block they
// defer (DeferredReply).
class HttpDaemon
{
public:
	struct Limits
	{
		unsigned idleSeconds = 3;            // a connection without traffic is closed
		size_t headerBudget = 16 * 1024;     // request line and headers of one request (431 beyond)
		size_t connectionMemory = 32 * 1024; // all a connection may hold: its request and answer headers
		unsigned maxConnections = 1000;
		size_t listenBacklog = 1024; // a burst of connections never drops a poll's SYN
	};
	// Routes one complete request.
	using Handler = std::function<Reply(HttpRequest &req)>;
	// Decides on a request as soon as its headers are in, before its body is read: fills res and returns
	// true to answer at once (and close), false to read on.
	using Screen = std::function<bool(const HttpRequest &req, HttpResponse &res)>;

	HttpDaemon();
	~HttpDaemon(); // stops
	HttpDaemon(const HttpDaemon &) = delete;
	HttpDaemon &operator=(const HttpDaemon &) = delete;

	// Binds 127.0.0.1 on the first free port of first .. first + attempts - 1 and starts serving; returns the
	// port, or 0 when none could be bound (or the server could not start).
	int start(int first, int attempts, Screen screen, Handler handler, const Limits &limits);
	// Closes every connection, answers nothing more and returns once the server's thread has ended.
	// Deferred work still running is left to finish on its own.
	void stop();
	int port() const;

	struct Impl;

private:
	std::unique_ptr<Impl> impl_;
};
