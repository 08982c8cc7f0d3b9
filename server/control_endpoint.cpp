#include "player/music_server.h"
#include "routes.h"

#include <httplib.h>

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace {

// atof's reading of a number, but in the C locale whatever locale the host has set, so "42.5" never
// reads as 42.
double parseNumber(const char *text)
{
#ifdef _WIN32
	static const _locale_t cLocale = _create_locale(LC_NUMERIC, "C");
	return _strtod_l(text, nullptr, cLocale);
#else
	static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
	return strtod_l(text, nullptr, cLocale);
#endif
}

bool contains(const std::string &body, const char *word)
{
	return body.find(word) != std::string::npos;
}

// The number after the first colon that follows the quoted key; absent when the key or the colon is.
bool numberAfter(const std::string &body, const char *key, double &value)
{
	const size_t at = body.find(key);
	if (at == std::string::npos)
		return false;
	const size_t colon = body.find(':', at);
	if (colon == std::string::npos)
		return false;
	value = parseNumber(body.c_str() + colon + 1);
	return true;
}

} // namespace

void handleControl(MusicServer &player, const httplib::Request &req, httplib::Response &res)
{
	const std::string &body = req.body;

	// The first word present decides; each ends with its quote, so "play" never matches "playing".
	if (contains(body, "\"clearSeek\"") || contains(body, "\"seekApplied\"")) {
		player.clearSeek();
	} else if (contains(body, "\"seek\"")) {
		double seconds = 0.0;
		if (body.find("\"seconds\"") != std::string::npos)
			numberAfter(body, "\"seconds\"", seconds);
		else
			numberAfter(body, "\"position\"", seconds);
		player.seek(seconds);
	} else if (contains(body, "\"play\"")) {
		player.play();
	} else if (contains(body, "\"pause\"")) {
		player.pause();
	} else if (contains(body, "\"stop\"")) {
		player.stop();
	} else if (contains(body, "\"restart\"")) {
		player.restart();
	} else if (contains(body, "\"toggle\"")) {
		player.togglePlay();
	} else if (contains(body, "\"next\"")) {
		player.next();
	} else if (contains(body, "\"prev\"")) {
		player.previous();
	} else if (contains(body, "\"progress\"")) {
		double position = -1.0;
		double duration = -1.0;
		numberAfter(body, "\"position\"", position);
		numberAfter(body, "\"duration\"", duration);
		const bool ended = contains(body, "\"ended\":true") || contains(body, "\"ended\": true");
		player.reportProgress(position, duration, ended);
	} else if (contains(body, "\"shuffle\"")) {
		const bool disabled = contains(body, "\"enabled\":false") || contains(body, "\"enabled\": false");
		player.setShuffle(!disabled);
	}
	res.set_content(player.stateJson(), kJsonContentType);
}
