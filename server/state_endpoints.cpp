#include "route_host.h"
#include "routes.h"

#include "library/loader.h"
#include "player/json_escape.h"
#include "player/player.h"

#include <exception>
#include <memory>

const char *const kJsonContentType = "application/json; charset=utf-8";

HttpResponse stateReply(Player &player)
{
	HttpResponse res;
	res.setContent(player.stateJson(), kJsonContentType);
	return res;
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

namespace {

void badRoot(HttpResponse &res, const std::string &message)
{
	res.status = 400;
	res.setContent("{\"error\":\"" + jsonEscape(message.empty() ? std::string("bad root") : message) + "\"}",
		       "application/json");
}

// An error's text for a header value: printable bytes only.
std::string headerText(const std::string &text)
{
	std::string out;
	for (char c : text)
		out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
	return out;
}

} // namespace

// The folder is scanned on the player's loader thread, after any scan in hand; the connection waits for it
// without holding a thread. A folder without audio leaves the player playing what it played.
Reply libraryReply(RouteHost &host, const HttpRequest &req)
{
	const std::string root = readLibraryRoot(req.body);
	if (root.empty()) {
		HttpResponse res;
		badRoot(res, "");
		return res;
	}
	auto outcome = std::make_shared<LoadOutcome>();
	DeferredReply deferred;
	deferred.start = [&host, root, outcome](std::function<void()> done) {
		host.loadLibrary(root, [outcome, done](LoadOutcome result) {
			*outcome = std::move(result);
			done();
		});
	};
	deferred.finish = [&player = host.player(), outcome](HttpResponse &res) {
		if (outcome->error) {
			// A file-system error of the scan: 500 with the error's text, as the library's own handler of
			// exceptions answers.
			std::string what = "scan failed";
			try {
				std::rethrow_exception(outcome->error);
			} catch (const std::exception &e) {
				what = e.what();
			} catch (...) {
			}
			res.status = 500;
			res.setHeader("EXCEPTION_WHAT", headerText(what));
			return;
		}
		if (!outcome->ok) {
			badRoot(res, outcome->message);
			return;
		}
		player.play();
		res.setContent(player.stateJson(), kJsonContentType);
	};
	return deferred;
}
