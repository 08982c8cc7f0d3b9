#include "guarded_server.h"
#include "routes.h"

#include <httplib.h>

namespace {

// Requests bodies are small commands and folder paths; nothing legitimate comes near this.
constexpr uint64_t kMaxBody = 64 * 1024;

bool refuse(httplib::Response &res, int status, const char *text)
{
	res.status = status;
	res.set_content(text, "text/plain");
	// The request may carry a body that is not read: nothing after it on this connection can be trusted.
	res.set_header("Connection", "close");
	if (Connection *connection = GuardedServer::current())
		connection->closeAfter = true;
	return true;
}

} // namespace

// Who may talk to this server. The overlay page, a dock or a tab of the streamer's own browser: a process
// of this user, naming this server as its Host (DNS rebinding lets a foreign site send anything else),
// and, when a browser says where a request comes from, not another site. A web page in the user's
// browser can still send requests to 127.0.0.1; it cannot get past these checks.
bool refuseForeignRequest(int port, const httplib::Request &req, httplib::Response &res)
{
	const Connection *connection = GuardedServer::current();
	if (connection && !connection->ownUser)
		return refuse(res, 403, "Forbidden user");
	// A decoded %00 would cut the file path short where the content type is still read from all of it.
	if (req.path.find('\0') != std::string::npos)
		return refuse(res, 400, "Bad path");

	const std::string suffix = ":" + std::to_string(port);
	const std::string host = req.get_header_value("Host");
	if (host != "127.0.0.1" + suffix && host != "localhost" + suffix)
		return refuse(res, 403, "Forbidden host");
	if (req.get_header_value("Sec-Fetch-Site") == "cross-site")
		return refuse(res, 403, "Forbidden site");
	if (req.method == "POST" && req.has_header("Origin")) {
		const std::string origin = req.get_header_value("Origin");
		if (origin != "http://127.0.0.1" + suffix && origin != "http://localhost" + suffix)
			return refuse(res, 403, "Forbidden origin");
	}

	// Bodies are refused before they are read: a body of unknown length, or one over the limit.
	if (req.has_header("Transfer-Encoding"))
		return refuse(res, 411, "Length required");
	if (req.has_header("Content-Length") && req.get_header_value<uint64_t>("Content-Length") > kMaxBody)
		return refuse(res, 413, "Payload too large");
	return false;
}
