#include "embedded_server.h"

#include "routes.h"

#include "player/music_server.h"

#include <exception>

namespace {

constexpr int32_t kDefaultStartPort = 18787;
constexpr int kPortAttempts = 30;
// Threads that open files and read tags for the file routes: a few clients at a time, each a moment.
constexpr size_t kFileThreads = 4;

// The track id of "/<prefix>/<id>": one or more bytes, no "/".
bool trackRoute(const std::string &path, const char *prefix, std::string &id)
{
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

void EmbeddedServerDeleter::operator()(EmbeddedServer *server) const
{
	delete server;
}

EmbeddedServer::EmbeddedServer(MusicServer &player) : player_(player) {}

EmbeddedServer::~EmbeddedServer()
{
	stop();
}

int32_t EmbeddedServer::start(const std::string &overlayDir, int32_t startPort)
{
	stop();
	overlayDir_ = overlayDir;
	files_ = std::make_unique<BlockingPool>(kFileThreads);
	const int32_t first = startPort > 0 ? startPort : kDefaultStartPort;
	const auto screen = [this](const HttpRequest &req, HttpResponse &res) {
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
	daemon_.stop();
	if (files_)
		files_->stop();
	files_.reset();
	port_ = 0;
}

Reply EmbeddedServer::route(HttpRequest &req)
{
	const std::string &path = req.path;
	const bool get = req.method == "GET" || req.method == "HEAD";
	if (get) {
		HttpResponse res;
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
			return stateReply(player_);
		if (path == "/api/queue")
			return queueReply(player_, req);
		if (path == "/api/history")
			return historyReply(player_, req);
		if (path == "/api/loudness")
			return loudnessReply(player_);
		if (trackRoute(path, "/media/", req.match))
			return mediaReply(player_, *files_, req);
		if (trackRoute(path, "/cover/", req.match))
			return coverReply(player_, *files_, req);
		if (trackRoute(path, "/art/", req.match))
			return artReply(player_, *files_, req);
	} else if (req.method == "POST") {
		if (path == "/api/library")
			return libraryReply(player_, req);
		if (path == "/api/control")
			return controlReply(player_, req);
	}
	return notFound();
}

bool MusicServer::startServer(const std::string &overlayDir, int32_t startPort)
{
	stopServer();
	if (!server_)
		server_.reset(new EmbeddedServer(*this));
	port_ = server_->start(overlayDir, startPort);
	return port_ > 0;
}

void MusicServer::stopServer()
{
	if (server_)
		server_->stop();
	port_ = 0;
}

std::string MusicServer::baseUrl() const
{
	return "http://127.0.0.1:" + std::to_string(port_.load());
}

bool MusicServer::serverRunning() const
{
	return server_ && server_->running();
}
