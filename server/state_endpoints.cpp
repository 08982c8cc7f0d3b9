#include "player/music_server.h"
#include "routes.h"

#include <httplib.h>

const char *const kJsonContentType = "application/json; charset=utf-8";

void handleState(MusicServer &player, httplib::Response &res)
{
	res.set_content(player.stateJson(), kJsonContentType);
}

// The root is the text between the two quotes after the "root" key, with each backslash escape
// reduced to the byte it escapes. No JSON parser: \u escapes stay as their letters.
std::string readLibraryRoot(const std::string &body)
{
	const size_t key = body.find("\"root\"");
	if (key == std::string::npos)
		return {};
	const size_t open = body.find('"', key + 6);
	if (open == std::string::npos)
		return {};
	const size_t close = body.find('"', open + 1);
	if (close == std::string::npos)
		return {};

	std::string root;
	root.reserve(close - open - 1);
	for (size_t i = open + 1; i < close; i++) {
		if (body[i] == '\\' && i + 1 < close)
			i++;
		root += body[i];
	}
	return root;
}

void handleLibrary(MusicServer &player, const httplib::Request &req, httplib::Response &res)
{
	const std::string root = readLibraryRoot(req.body);
	std::string message;
	if (!root.empty() && player.loadRoot(root, message)) {
		player.play();
		res.set_content(player.stateJson(), kJsonContentType);
		return;
	}
	res.status = 400;
	res.set_content("{\"error\":\"" + (message.empty() ? std::string("bad root") : message) + "\"}",
			"application/json");
}
