#include "http_daemon.h"

#include "peer_user.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <microhttpd.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <set>

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s)
{
	closesocket(s);
}
constexpr int kNoSignal = 0;
constexpr int kShutWrite = SD_SEND;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket s)
{
	close(s);
}
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
#endif

constexpr size_t kStreamChunk = 64 * 1024;

// A listening socket on 127.0.0.1:port, or kNoSocket when the port is taken.
Socket listenOn(int port, int backlog)
{
	// Never inherited by a program the host starts: it would hold the port after the source is gone.
#ifdef _WIN32
	const Socket s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
	const Socket s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
	if (s == kNoSocket)
		return kNoSocket;
	int yes = 1;
#ifdef _WIN32
	// Nobody else may bind the port while we hold it, not even with SO_REUSEADDR.
	setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes), sizeof yes);
#else
	// Lets a restart rebind a port whose old connections linger in TIME_WAIT; no SO_REUSEPORT, which would
	// let a second server share a port that is listening already.
	setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = htons(static_cast<uint16_t>(port));
	inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
	if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(s, backlog) != 0) {
		closeSocket(s);
		return kNoSocket;
	}
	return s;
}

// One request's answer that a route deferred: completed by its work from any thread, or abandoned by a
// stopping server; whichever comes first resumes the sleeping connection, once.
struct Pending
{
	std::mutex mutex;
	MHD_Connection *connection = nullptr;
	bool done = false;
	bool abandoned = false;

	bool wake(bool abandon)
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (done || abandoned)
			return false;
		(abandon ? abandoned : done) = true;
		MHD_resume_connection(connection);
		return true;
	}
};

struct ConnectionState
{
	bool foreign = false; // the peer runs as another user
};

struct RequestState
{
	std::string rawTarget;
	bool started = false;
	HttpRequest request;
	std::shared_ptr<Pending> pending;
	std::function<void(HttpResponse &)> finish;
};

} // namespace

struct HttpDaemon::Impl
{
	MHD_Daemon *daemon = nullptr;
	int port = 0;
	Screen screen;
	Handler handler;
	size_t headerBudget = 0;
	std::string keepAlive; // "timeout=N": how long an idle connection stays open
	std::mutex pendingMutex;
	std::set<std::shared_ptr<Pending>> pendings;
	bool stopping = false;
};

namespace {

MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, const char *value)
{
	auto *headers = static_cast<std::vector<std::pair<std::string, std::string>> *>(cls);
	headers->emplace_back(key ? key : "", value ? value : "");
	return MHD_YES;
}

ssize_t readChunk(void *cls, uint64_t offset, char *to, size_t length)
{
	const int64_t got = (*static_cast<BodyReader *>(cls))(offset, to, length);
	// The length was announced: a source that ends early (a file cut short meanwhile) ends the connection.
	return got > 0 ? static_cast<ssize_t>(got) : MHD_CONTENT_READER_END_WITH_ERROR;
}

void freeReader(void *cls)
{
	delete static_cast<BodyReader *>(cls);
}

// kept: the client means to keep the connection (HTTP/1.1 without "Connection: close").
MHD_Result queue(const HttpDaemon::Impl &impl, MHD_Connection *connection, HttpResponse &res, bool kept = false)
{
	MHD_Response *response;
	if (res.stream && res.streamLength > 0) {
		auto *reader = new BodyReader(std::move(res.stream));
		response = MHD_create_response_from_callback(res.streamLength, kStreamChunk, readChunk, reader,
							     freeReader);
		if (!response)
			delete reader;
	} else {
		response = MHD_create_response_from_buffer(res.body.size(), const_cast<char *>(res.body.data()),
							   MHD_RESPMEM_MUST_COPY);
	}
	if (!response)
		return MHD_NO;
	for (const auto &h : res.headers)
		MHD_add_response_header(response, h.first.c_str(), h.second.c_str());
	if (res.closeAfter)
		MHD_add_response_header(response, "Connection", "close");
	else if (kept) // a client that reuses connections closes an idle one before we do, instead of racing us
		MHD_add_response_header(response, "Keep-Alive", impl.keepAlive.c_str());
	const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(res.status), response);
	MHD_destroy_response(response);
	return queued;
}

// A process of another user learns no more than this, and its connection is closed. Written at once on
// the new socket, whose send buffer is empty; the connection then only drains what the peer sent.
void refuseForeignPeer(Socket s)
{
	static const char answer[] = "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 14\r\n"
				     "Connection: close\r\n\r\nForbidden user";
	send(s, answer, static_cast<int>(sizeof answer - 1), kNoSignal);
	shutdown(s, kShutWrite);
}

void notifyConnection(void *, MHD_Connection *connection, void **socketContext, MHD_ConnectionNotificationCode code)
{
	if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
		delete static_cast<ConnectionState *>(*socketContext);
		*socketContext = nullptr;
		return;
	}
	auto *state = new ConnectionState;
	*socketContext = state;
	const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
	state->foreign = !info || !peerIsOwnUser(info->connect_fd);
	if (state->foreign) {
		if (info)
			refuseForeignPeer(info->connect_fd);
		MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 1u);
	}
}

void *logUri(void *, const char *uri, MHD_Connection *)
{
	auto *state = new RequestState;
	state->rawTarget = uri ? uri : "";
	// The routes read the query from the raw target. The library would also parse it into a record per
	// parameter, each taken from the connection's small memory: hundreds of them would leave it none to
	// answer with, and the request would go unanswered. Its copy of the query ends where it starts (the
	// target lies in the connection's own read buffer, and it looks for parameters after this call).
	if (uri) {
		if (char *query = std::strchr(const_cast<char *>(uri), '?'))
			query[1] = '\0';
	}
	return state;
}

void requestCompleted(void *cls, MHD_Connection *, void **requestContext, MHD_RequestTerminationCode)
{
	auto *impl = static_cast<HttpDaemon::Impl *>(cls);
	auto *state = static_cast<RequestState *>(*requestContext);
	if (!state)
		return;
	if (state->pending) {
		std::lock_guard<std::mutex> lock(impl->pendingMutex);
		impl->pendings.erase(state->pending);
	}
	delete state;
	*requestContext = nullptr;
}

// The request line and headers as sent, near enough: what the budget counts.
size_t headerSize(const HttpRequest &req, const std::string &target)
{
	size_t size = req.method.size() + target.size() + 12;
	for (const auto &h : req.headers)
		size += h.first.size() + h.second.size() + 4;
	return size;
}

bool isForeign(MHD_Connection *connection)
{
	const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
	const auto *state = info ? static_cast<const ConnectionState *>(info->socket_context) : nullptr;
	return !state || state->foreign;
}

bool clientKeeps(const HttpRequest &req, const char *version)
{
	std::string connection = req.header("Connection");
	for (char &c : connection)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	return version && strcmp(version, MHD_HTTP_VERSION_1_1) == 0 && connection.find("close") == std::string::npos;
}

MHD_Result handleRequest(void *cls, MHD_Connection *connection, const char *, const char *method, const char *version,
			 const char *upload, size_t *uploadSize, void **requestContext)
{
	auto *impl = static_cast<HttpDaemon::Impl *>(cls);
	auto *state = static_cast<RequestState *>(*requestContext);
	if (!state || isForeign(connection))
		return MHD_NO; // answered when it connected
	HttpRequest &req = state->request;

	if (!state->started) {
		// The headers are in, the body not yet: refusals go out now, unread bodies and all.
		state->started = true;
		req.method = method;
		const size_t mark = state->rawTarget.find('?');
		req.path = decodePercent(state->rawTarget.substr(0, mark), req.nulInPath);
		if (mark != std::string::npos)
			req.query = state->rawTarget.substr(mark + 1);
		MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, &req.headers);
		HttpResponse refusal;
		if (headerSize(req, state->rawTarget) > impl->headerBudget) {
			refusal.status = 431;
			refusal.setContent("Request header fields too large", "text/plain");
			refusal.closeAfter = true;
			return queue(*impl, connection, refusal);
		}
		if (impl->screen(req, refusal)) {
			refusal.closeAfter = true;
			return queue(*impl, connection, refusal);
		}
		return MHD_YES;
	}
	if (*uploadSize > 0) {
		req.body.append(upload, *uploadSize); // bounded: the screen refused large and unknown lengths
		*uploadSize = 0;
		return MHD_YES;
	}

	if (state->pending) {
		// Resumed: by the work, with an answer to finish, or by a stopping server, with none.
		bool done;
		{
			std::lock_guard<std::mutex> lock(state->pending->mutex);
			done = state->pending->done;
		}
		{
			std::lock_guard<std::mutex> lock(impl->pendingMutex);
			impl->pendings.erase(state->pending);
		}
		state->pending.reset();
		if (!done)
			return MHD_NO;
		HttpResponse res;
		state->finish(res);
		state->finish = nullptr;
		return queue(*impl, connection, res, clientKeeps(req, version));
	}

	Reply reply = impl->handler(req);
	if (auto *res = std::get_if<HttpResponse>(&reply))
		return queue(*impl, connection, *res, clientKeeps(req, version));

	DeferredReply &deferred = std::get<DeferredReply>(reply);
	auto pending = std::make_shared<Pending>();
	pending->connection = connection;
	{
		// Asleep before a stop can see it (a stop wakes every sleeper it sees), and before the work
		// starts, which may be done at once.
		std::lock_guard<std::mutex> lock(impl->pendingMutex);
		if (impl->stopping)
			return MHD_NO;
		impl->pendings.insert(pending);
		MHD_suspend_connection(connection);
	}
	state->pending = pending;
	state->finish = std::move(deferred.finish);
	deferred.start([pending] { pending->wake(false); });
	return MHD_YES;
}

} // namespace

HttpDaemon::HttpDaemon() : impl_(std::make_unique<Impl>()) {}

HttpDaemon::~HttpDaemon()
{
	stop();
}

int HttpDaemon::port() const
{
	return impl_->port;
}

int HttpDaemon::start(int first, int attempts, Screen screen, Handler handler, const Limits &limits)
{
	stop();
	impl_ = std::make_unique<Impl>();
	impl_->screen = std::move(screen);
	impl_->handler = std::move(handler);
	impl_->headerBudget = limits.headerBudget;
	impl_->keepAlive = "timeout=" + std::to_string(limits.idleSeconds);

	Socket listener = kNoSocket;
	int bound = 0;
	for (int i = 0; i < attempts && listener == kNoSocket; i++) {
		listener = listenOn(first + i, static_cast<int>(limits.listenBacklog));
		if (listener != kNoSocket)
			bound = first + i;
	}
	if (listener == kNoSocket)
		return 0;

	impl_->port = bound; // known to the routes before the first request
	unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_ALLOW_SUSPEND_RESUME;
#ifdef _WIN32
	flags |= MHD_USE_POLL;
#else
	flags |= MHD_USE_EPOLL;
#endif
	impl_->daemon = MHD_start_daemon(
		flags, 0, nullptr, nullptr, handleRequest, impl_.get(), MHD_OPTION_LISTEN_SOCKET, listener,
		MHD_OPTION_CONNECTION_TIMEOUT, limits.idleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
		limits.connectionMemory, MHD_OPTION_CONNECTION_LIMIT, limits.maxConnections,
		MHD_OPTION_NOTIFY_CONNECTION, notifyConnection, impl_.get(), MHD_OPTION_NOTIFY_COMPLETED,
		requestCompleted, impl_.get(), MHD_OPTION_URI_LOG_CALLBACK, logUri, impl_.get(), MHD_OPTION_END);
	if (!impl_->daemon) {
		closeSocket(listener);
		impl_->port = 0;
		return 0;
	}
	return bound;
}

void HttpDaemon::stop()
{
	if (!impl_ || !impl_->daemon)
		return;
	{
		// Connections waiting for deferred work wake up with no answer (the work may never end), so that
		// the server can close them: it refuses to stop while any sleeps.
		std::lock_guard<std::mutex> lock(impl_->pendingMutex);
		impl_->stopping = true;
		for (const auto &pending : impl_->pendings)
			pending->wake(true);
	}
	MHD_stop_daemon(impl_->daemon); // closes the listening socket and every connection, joins the thread
	impl_->daemon = nullptr;
	impl_->port = 0;
}
