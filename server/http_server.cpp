#include "connection_pool.h"
#include "guarded_server.h"
#include "routes.h"

#include "player/music_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>

#ifndef _WIN32
#include <sys/socket.h>
#endif

void HttpServerDeleter::operator()(httplib::Server *server) const
{
	delete server;
}

namespace {

constexpr const char *kBindAddress = "127.0.0.1";
constexpr int32_t kDefaultStartPort = 18787;
constexpr int kPortAttempts = 30;
// Two threads always, more while clients hold connections (see ConnectionPool).
constexpr size_t kWorkers = 2;
constexpr size_t kMaxWorkers = 32;
constexpr std::chrono::seconds kWorkerIdleExit{10};

// The library's defaults set SO_REUSEPORT on Linux, which lets a second server bind a port that is
// already listening (and then share its connections). A probe must fail on a taken port.
void exclusiveSocketOptions(socket_t sock)
{
	int yes = 1;
#ifdef _WIN32
	setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes), sizeof(yes));
#else
	// SO_REUSEADDR only lets a restart rebind a port whose old connections linger in TIME_WAIT.
	setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

} // namespace

bool MusicServer::startServer(const std::string &overlayDir, int32_t startPort)
{
	stopServer();
	server.reset(new GuardedServer);
	httplib::Server &http = *server;

	http.new_task_queue = [] { return new ConnectionPool(kWorkers, kMaxWorkers, kWorkerIdleExit); };
	http.set_payload_max_length(64 * 1024);
	http.set_socket_options(exclusiveSocketOptions);
	// The library writes the headers and the body of an answer in two sends; with Nagle's algorithm
	// the body then waits for the client's delayed ACK, some 40 ms per state poll.
	http.set_tcp_nodelay(true);

	// The port is known only after binding; the guard reads it from here.
	auto boundPort = std::make_shared<std::atomic<int>>(0);
	http.set_pre_routing_handler([boundPort](const httplib::Request &req, httplib::Response &res) {
		return refuseForeignRequest(boundPort->load(), req, res) ? httplib::Server::HandlerResponse::Handled
									 : httplib::Server::HandlerResponse::Unhandled;
	});

	http.set_mount_point("/overlay", overlayDir);
	http.Get("/overlay/", [overlayDir](const httplib::Request &, httplib::Response &res) {
		handleOverlayIndex(overlayDir, res);
	});
	http.Get("/", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/overlay/", 302); });
	http.Get("/api/state", [this](const httplib::Request &, httplib::Response &res) { handleState(*this, res); });
	http.Post("/api/library",
		  [this](const httplib::Request &req, httplib::Response &res) { handleLibrary(*this, req, res); });
	http.Post("/api/control",
		  [this](const httplib::Request &req, httplib::Response &res) { handleControl(*this, req, res); });
	http.Get("/media/([^/]+)",
		 [this](const httplib::Request &req, httplib::Response &res) { handleMedia(*this, req, res); });
	http.Get("/cover/([^/]+)",
		 [this](const httplib::Request &req, httplib::Response &res) { handleCover(*this, req, res); });
	http.Get("/art/([^/]+)",
		 [this](const httplib::Request &req, httplib::Response &res) { handleArt(*this, req, res); });

	const int32_t first = startPort > 0 ? startPort : kDefaultStartPort;
	int32_t bound = 0;
	for (int i = 0; i < kPortAttempts; i++) {
		if (http.bind_to_port(kBindAddress, first + i)) {
			bound = first + i;
			break;
		}
	}
	if (bound == 0) {
		server.reset();
		return false;
	}
	port = bound;
	boundPort->store(bound);

	auto finished = std::make_shared<std::atomic<bool>>(false);
	httplib::Server *raw = server.get();
	listenThread.reset(new std::thread([raw, finished] {
		raw->listen_after_bind();
		finished->store(true);
	}));
	// stop() does nothing until the accept loop has started; wait for it so that a stop right after
	// this returns cannot hang.
	while (!raw->is_running() && !finished->load())
		std::this_thread::sleep_for(std::chrono::microseconds(100));
	return true;
}

void MusicServer::stopServer()
{
	if (server) {
		// Clients first: a slow reader or a half-sent request would otherwise hold its thread, and
		// the listen thread waits for them all.
		static_cast<GuardedServer *>(server.get())->closeConnections();
		server->stop();
	}
	if (listenThread && listenThread->joinable())
		listenThread->join();
	listenThread.reset();
	server.reset();
	port = 0;
}

std::string MusicServer::baseUrl() const
{
	return "http://127.0.0.1:" + std::to_string(port);
}
