#pragma once

// The routes of the embedded server (embedded_server.cpp holds the table). Each answers at once, or
// defers what may block.

#include "http_daemon.h"

#include <memory>
#include <mutex>
#include <string>

class BlockingPool;
class Player;
class RouteHost;

// GET /api/state and POST /api/library.
HttpResponse stateReply(Player &player);
Reply libraryReply(RouteHost &host, const HttpRequest &req);
std::string readLibraryRoot(const std::string &body);

// GET /api/queue and /api/history: the next tracks of the play order and the played ones, newest first.
HttpResponse queueReply(Player &player, const HttpRequest &req);
HttpResponse historyReply(Player &player, const HttpRequest &req);

// GET /api/loudness: the gain of the current track and the analysis's progress.
HttpResponse loudnessReply(RouteHost &host);

// POST /api/control.
HttpResponse controlReply(RouteHost &host, const HttpRequest &req);

// The overlay folder: its files (true when one answers), and the index when none does.
bool serveOverlayFile(const std::string &overlayDir, const std::string &path, HttpResponse &res);
void handleOverlayIndex(const std::string &overlayDir, HttpResponse &res);

// GET /media/<id>, /cover/<id> and /art/<id>: the file is opened (and art read) on a file thread.
Reply mediaReply(Player &player, BlockingPool &files, const HttpRequest &req);
Reply coverReply(Player &player, BlockingPool &files, const HttpRequest &req);
Reply artReply(Player &player, BlockingPool &files, const HttpRequest &req);
std::string contentTypeForPath(const std::string &path);

// GET /api/search?q=TEXT&limit=N (limit 1 to 50, 10 when not given): a JSON array of the state
// document's track objects, best first; 400 for an empty q or a bad limit.
class SearchIndex;
Reply searchReply(Player &player, const std::shared_ptr<SearchIndex> &index, BlockingPool &files,
		  const HttpRequest &req);

// GET /api/lyrics/<id>: {"synced":true,"lines":[{"time":12.34,"text":"..."}]}, or {"synced":false,
// "lines":[{"text":"..."}]}; 404 for an unknown id or a track without lyrics.
struct Lyrics;
Reply lyricsReply(Player &player, BlockingPool &files, const HttpRequest &req);
std::string lyricsJson(const Lyrics &lyrics);

// The request queue: POST /api/request {"id":ID or "query":TEXT, "requester":NAME, "now":true for the
// streamer's play-now} answers the entry (200), 404 when nothing matches, 409 {"error"} when the rules
// refuse it, 400 for a body that is no such JSON object; GET /api/requests the list (the one playing
// first, at place 0); DELETE /api/requests/N and POST /api/requests/move {"from":N,"to":M} change it and
// answer the list, 404 for a place that holds no entry.
Reply requestReply(RouteHost &host, BlockingPool &files, const HttpRequest &req);
HttpResponse requestListReply(Player &player);
HttpResponse removeRequestReply(Player &player, const HttpRequest &req);
HttpResponse moveRequestReply(Player &player, const HttpRequest &req);

// GET /api/folders?path=FOLDER (the home folder when not given): {"path","parent","folders":[{"name",
// "path"}],"audioFiles","home","roots"}; 400 for a path that is not absolute, 404 for one that cannot be
// listed.
Reply folderReply(BlockingPool &files, const HttpRequest &req);

// Refuses requests that do not name this server as their Host, cross-site and cross-origin requests, and
// bodies of unknown or excessive length; run as soon as a request's headers are in. Answers itself and
// returns true when it refuses.
bool refuseForeignRequest(int port, const HttpRequest &req, HttpResponse &res);

extern const char *const kJsonContentType;
