#pragma once

// A request as the routes see it and the answer they fill: plain values, no HTTP library in sight.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct HttpRequest
{
	std::string method;                                       // GET, HEAD, POST, ...
	std::string path;                                         // the target before any '?', percent escapes decoded
	std::vector<std::pair<std::string, std::string>> headers; // in the order received
	std::string body;
	std::string query;      // the target after its '?', as sent
	std::string match;      // what the route's pattern captured (a track id)
	bool nulInPath = false; // an escape in the target decoded to a NUL byte

	// Header names compare without regard to case; the first of several wins.
	bool hasHeader(const char *name) const;
	std::string header(const char *name) const;
	size_t headerCount(const char *name) const;
};

// Reads up to `length` bytes at `offset` of a streamed body; returns the count, 0 or less when nothing more
// can be read. Called on the server's thread, one chunk at a time.
using BodyReader = std::function<int64_t(uint64_t offset, char *to, size_t length)>;

struct HttpResponse
{
	int status = 200;
	std::vector<std::pair<std::string, std::string>> headers;
	std::string body;
	// A body streamed from its source instead of `body`: its length and its reader.
	uint64_t streamLength = 0;
	BodyReader stream;
	bool closeAfter = false; // answer, then close the connection

	void setContent(std::string content, const std::string &type);
	void setHeader(const std::string &name, const std::string &value);
	std::string header(const char *name) const;
	void setStream(uint64_t length, const std::string &type, BodyReader reader);
	void setRedirect(const std::string &location, int code);
};

// Decodes %XX escapes (a malformed escape stays as written; '+' is not a space in a path). Sets `nul`
// when an escape decodes to a NUL byte.
std::string decodePercent(const std::string &text, bool &nul);

// The value of a query's first parameter of this name, percent escapes and '+' decoded; false when the
// query has none.
bool queryValue(const std::string &query, const char *name, std::string &value);

// A route whose answer needs work that may block (a scan, a file on a slow disk): `start` runs on the
// server's thread and must arrange for `done` to be called once, from any thread, when the work is over;
// the connection sleeps meanwhile, costing no thread. `finish` then fills the answer, back on the server's
// thread. When the server stops first, `done` does nothing and `finish` never runs, so the work must own
// what it touches.
struct DeferredReply
{
	std::function<void(std::function<void()> done)> start;
	std::function<void(HttpResponse &res)> finish;
};
