#pragma once

#ifdef _WIN32
#include <winsock2.h>
using PeerSocket = SOCKET;
#else
using PeerSocket = int;
#endif

// Whether the process at the other end of an accepted loopback connection runs as the same user as this
// one. A browser or a dock of the streamer's own session does; a process of another local user does not,
// and must not read the streamer's files through the server. False also when it cannot be told.
bool peerIsOwnUser(PeerSocket connection);
