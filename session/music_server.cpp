/*
 * Owns the player, the loader and the server and passes calls between them. The loader is built on
 * first use and the server on first start, so code that stops or tears down must allow for either
 * being absent.
 */
#include "music_server.h"

#include "library/loader.h"
#include "server/embedded_server.h"

MusicServer::MusicServer() = default;

// loader_ is tested directly, since loader() would build one only to shut it down.
MusicServer::~MusicServer()
{
	// A library request of the server may wait for a scan: the scans end first, then the server answers
	// nothing more; only then do the parts go.
	if (loader_)
		loader_->shutdown();
	stopServer();
}

void MusicServer::setCommandListener(std::function<void()> listener)
{
	std::lock_guard<std::mutex> lock(listenerMutex_);
	commandListener_ = std::move(listener);
}

void MusicServer::commandApplied()
{
	// The lock stays held through the call, so a listener that sets a listener itself would lock a
	// mutex its own thread holds.
	std::lock_guard<std::mutex> lock(listenerMutex_);
	if (commandListener_)
		commandListener_();
}

LibraryLoader &MusicServer::loader()
{
	std::call_once(loaderOnce_, [this] { loader_ = std::make_unique<LibraryLoader>(player_); });
	return *loader_;
}

bool MusicServer::setPlaylist(const std::vector<std::string> &entries, std::string &message)
{
	return loader().load(entries, message);
}

bool MusicServer::loadRoot(const std::string &root, std::string &message)
{
	return setPlaylist(std::vector<std::string>{root}, message);
}

void MusicServer::loadLibrary(const std::string &root, std::function<void(LoadOutcome)> done)
{
	loader().loadAsync({root}, true, std::move(done));
}

LoudnessAnalyser &MusicServer::loudness()
{
	return loader().loudness();
}

bool MusicServer::startServer(const std::string &overlayDir, int32_t startPort)
{
	// A second start stops the running server first; the server object itself is kept and started
	// again.
	stopServer();
	if (!server_)
		server_ = std::make_unique<EmbeddedServer>(*this);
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
