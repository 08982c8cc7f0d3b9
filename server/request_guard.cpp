#include "routes.h"

#include <cstdlib>

namespace {

// Requests bodies are small commands and folder paths; nothing legitimate comes near this.
constexpr uint64_t kMaxBody = 64 * 1024;

bool refuse(HttpResponse &res, int status, const char *text)
{
	res.status = status;
	res.setContent(text, "text/plain");
	// The request may carry a body that is not read: nothing after it on this connection can be trusted.
	res.closeAfter = true;
	return true;
}

// A Content-Length the way a server must read it: digits only; anything else is no length at all.
bool contentLength(const std::string &text, uint64_t &length)
{
	if (text.empty() || text.size() > 19)
		return false;
	length = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return false;
		length = length * 10 + static_cast<uint64_t>(c - '0');
	}
	return true;
}

} // namespace

// Who may talk to this server. The overlay page, a dock or a tab of the streamer's own browser: a process
// of this user, naming this server as its Host (DNS rebinding lets a foreign site send anything else),
// and, when a browser says where a request comes from, not another site. A web page in the user's
// browser can still send requests to 127.0.0.1; it cannot get past these checks.
bool refuseForeignRequest(int port, const HttpRequest &req, HttpResponse &res)
{
	// A decoded %00 would cut the file path short where the content type is still read from all of it.
	if (req.nulInPath)
		return refuse(res, 400, "Bad path");

	const std::string suffix = ":" + std::to_string(port);
	// One Host, ours: with two, another reader of the request might take the other.
	const std::string host = req.header("Host");
	if (req.headerCount("Host") != 1 || (host != "127.0.0.1" + suffix && host != "localhost" + suffix))
		return refuse(res, 403, "Forbidden host");
	if (req.header("Sec-Fetch-Site") == "cross-site")
		return refuse(res, 403, "Forbidden site");
	if (req.method != "GET" && req.method != "HEAD" && req.hasHeader("Origin")) {
		const std::string origin = req.header("Origin");
		if (req.headerCount("Origin") != 1 ||
		    (origin != "http://127.0.0.1" + suffix && origin != "http://localhost" + suffix))
			return refuse(res, 403, "Forbidden origin");
	}

	// Bodies are refused before they are read: a body of unknown length, or one over the limit.
	if (req.hasHeader("Transfer-Encoding"))
		return refuse(res, 411, "Length required");
	if (req.hasHeader("Content-Length")) {
		uint64_t length = 0;
		if (req.headerCount("Content-Length") != 1 || !contentLength(req.header("Content-Length"), length))
			return refuse(res, 400, "Bad length");
		if (length > kMaxBody)
			return refuse(res, 413, "Payload too large");
	}
	return false;
}
