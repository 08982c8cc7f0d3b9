#include "loader.h"

#include "player/music_server.h"

// The player's playlist operations. Every scan runs on the player's loader thread, so that two scans of
// one player never run at once and results are installed in the order they were asked for.

LibraryLoader &MusicServer::loader()
{
	std::call_once(loaderOnce_, [this] { loader_.reset(new LibraryLoader(player_)); });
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

void LibraryLoaderDeleter::operator()(LibraryLoader *loader) const
{
	delete loader;
}
