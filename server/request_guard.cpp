#include "routes.h"

#include <httplib.h>

// Any web page in any browser on this machine can send requests to 127.0.0.1, and DNS rebinding lets
// a foreign site read the answers. The overlay is served from this server itself, so it always names
// it as Host and, when it sends an Origin at all, as Origin.
bool refuseForeignRequest(int port, const httplib::Request &req, httplib::Response &res)
{
	const std::string suffix = ":" + std::to_string(port);
	const std::string host = req.get_header_value("Host");
	const bool ownHost = host == "127.0.0.1" + suffix || host == "localhost" + suffix;

	bool ownOrigin = true;
	if (req.method == "POST" && req.has_header("Origin")) {
		const std::string origin = req.get_header_value("Origin");
		ownOrigin = origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
	}
	if (ownHost && ownOrigin)
		return false;
	res.status = 403;
	res.set_content(ownHost ? "Forbidden origin" : "Forbidden host", "text/plain");
	return true;
}
