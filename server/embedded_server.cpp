/*
 * Ties an HTTP daemon, a small file pool and the route functions into one server. A request first
 * meets the screen, which may refuse it, then the handler, where route picks the reply by method
 * and path, or a 404 when nothing matches. Some replies are handed the file pool, so it is made
 * before the daemon starts and dropped only once the daemon has stopped or failed to start.
 */
#include "embedded_server.h"

#include "route_host.h"
#include "routes.h"

#include <exception>

namespace {

constexpr int32_t kDefaultStartPort = 18787;
constexpr int kPortAttempts = 30;
// Threads that open files and read tags for the file routes: a few clients at a time, each a moment.
constexpr size_t kFileThreads = 4;

// The track id of "/<prefix>/<id>": one or more bytes, no "/".
bool trackRoute(const std::string &path, const char *prefix, std::string &id)
{
	// With the prefix "/media/", "/media/42" gives "42", while "/media/" and "/media/a/b" give
	// false. The last still writes id, so id counts only when the result is true.
	const std::string head = prefix;
	if (path.compare(0, head.size(), head) != 0 || path.size() == head.size())
		return false;
	id = path.substr(head.size());
	return id.find('/') == std::string::npos;
}

HttpResponse notFound()
{
	HttpResponse res;
	res.status = 404;
	return res;
}

} // namespace

EmbeddedServer::EmbeddedServer(RouteHost &host) : host_(host) {}

EmbeddedServer::~EmbeddedServer()
{
	stop();
}

int32_t EmbeddedServer::start(const std::string &overlayDir, int32_t startPort)
{
	// A second start replaces the first: the old daemon and pool go before new ones are set up.
	stop();
	overlayDir_ = overlayDir;
	files_ = std::make_unique<BlockingPool>(kFileThreads);
	// Zero and negative ports select the default.
	const int32_t first = startPort > 0 ? startPort : kDefaultStartPort;
	const auto screen = [this](const HttpRequest &req, HttpResponse &res) {
		// Asked for at each request, as the port in use is not known until the daemon has started.
		return refuseForeignRequest(daemon_.port(), req, res);
	};
	const auto handler = [this](HttpRequest &req) -> Reply {
		try {
			return route(req);
		} catch (const std::exception &) {
			// Nothing of what went wrong leaves the server.
			HttpResponse res;
			res.status = 500;
			return res;
		}
	};
	port_ = daemon_.start(first, kPortAttempts, screen, handler, HttpDaemon::Limits());
	// Port 0 means the start failed; no request will come to use the pool.
	if (port_ == 0)
		files_.reset();
	return port_;
}

bool EmbeddedServer::running() const
{
	return daemon_.port() > 0;
}

void EmbeddedServer::stop()
{
	// The order matters: route dereferences files_, so the daemon stops before the pool is stopped
	// and freed. A repeated call finds no pool and skips it.
	daemon_.stop();
	if (files_)
		files_->stop();
	files_.reset();
	port_ = 0;
}

Reply EmbeddedServer::route(HttpRequest &req)
{
	const std::string &path = req.path;
	// HEAD takes the GET routes, so both reach the same reply functions.
	const bool get = req.method == "GET" || req.method == "HEAD";
	if (get) {
		HttpResponse res;
		// Tried first: a path it serves never reaches the routes below.
		if (serveOverlayFile(overlayDir_, path, res))
			return res;
		if (path == "/overlay/") {
			handleOverlayIndex(overlayDir_, res);
			return res;
		}
		if (path == "/") {
			res.setRedirect("/overlay/", 302);
			return res;
		}
		if (path == "/api/state")
			return stateReply(host_.player());
		if (path == "/api/queue")
			return queueReply(host_.player(), req);
		if (path == "/api/history")
			return historyReply(host_.player(), req);
		if (path == "/api/loudness")
			return loudnessReply(host_);
		if (trackRoute(path, "/media/", req.match))
			return mediaReply(host_.player(), *files_, req);
		if (trackRoute(path, "/cover/", req.match))
			return coverReply(host_.player(), *files_, req);
		if (trackRoute(path, "/art/", req.match))
			return artReply(host_.player(), *files_, req);
		if (path == "/api/search")
			return searchReply(host_.player(), host_.searchIndex(), *files_, req);
		if (trackRoute(path, "/api/lyrics/", req.match))
			return lyricsReply(host_.player(), *files_, req);
		if (path == "/api/requests")
			return requestListReply(host_.player());
		if (path == "/api/folders")
			return folderReply(*files_, req);
	} else if (req.method == "POST") {
		if (path == "/api/request")
			return requestReply(host_, *files_, req);
		if (path == "/api/requests/move")
			return moveRequestReply(host_.player(), req);
		if (path == "/api/library")
			return libraryReply(host_, req);
		if (path == "/api/control")
			return controlReply(host_, req);
	} else if (req.method == "DELETE") {
		// Needs an id: DELETE on "/api/requests" itself falls through to the 404.
		if (trackRoute(path, "/api/requests/", req.match))
			return removeRequestReply(host_.player(), req);
	}
	// A known path with the wrong method ends here too: POST to "/api/state" gets a 404, not a
	// 405.
	return notFound();
}
