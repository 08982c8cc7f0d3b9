#pragma once

// Route handlers of the embedded server, registered by startServer in a fixed order.

#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

class MusicServer;

// Route 3 and 4: GET /api/state and POST /api/library.
void handleState(MusicServer &player, httplib::Response &res);
void handleLibrary(MusicServer &player, const httplib::Request &req, httplib::Response &res);
std::string readLibraryRoot(const std::string &body);

// Route 5: POST /api/control.
void handleControl(MusicServer &player, const httplib::Request &req, httplib::Response &res);

// Routes 1, 6 and 7, and the file answer they share.
void handleOverlayIndex(const std::string &overlayDir, httplib::Response &res);
void handleMedia(MusicServer &player, const httplib::Request &req, httplib::Response &res);
void handleCover(MusicServer &player, const httplib::Request &req, httplib::Response &res);
void handleArt(MusicServer &player, const httplib::Request &req, httplib::Response &res);
void serveFile(const httplib::Request &req, httplib::Response &res, const std::string &path);
std::string contentTypeForPath(const std::string &path);

// Refuses requests that do not name this server as their Host, and cross-origin POSTs. Registered
// before the routes; answers 403 itself and returns true when it refuses.
bool refuseForeignRequest(int port, const httplib::Request &req, httplib::Response &res);

extern const char *const kJsonContentType;
