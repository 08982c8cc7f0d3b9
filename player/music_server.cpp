#include "music_server.h"

#include "library/loader.h"
#include "server/embedded_server.h"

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
	std::lock_guard<std::mutex> lock(listenerMutex_);
	if (commandListener_)
		commandListener_();
}
