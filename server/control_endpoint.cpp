#include "control_command.h"
#include "route_host.h"
#include "routes.h"

#include "player/player.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// atof's reading of a number - leading white space, an optional sign, the longest prefix that forms a
// number (decimal or hexadecimal, with inf and nan), 0 when there is none - but the same on every
// platform and in every locale: "42.5" never reads as 42 where the host set a locale with a decimal
// comma, and "nan" reads as NaN even where the C library's strtod does not know it.
double parseNumber(const char *text)
{
	while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
		text++;
	bool negative = false;
	if (*text == '+' || *text == '-')
		negative = *text++ == '-';
	std::chars_format format = std::chars_format::general;
	if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
	    std::isxdigit(static_cast<unsigned char>(text[2]))) {
		format = std::chars_format::hex;
		text += 2;
	}
	const char *end = text + std::strlen(text);
	double value = 0.0;
	const std::from_chars_result r = std::from_chars(text, end, value, format);
	if (r.ec == std::errc::result_out_of_range) {
		// Too large or too small for a double: infinity, or zero, as strtod gives them.
		const char *exponent = std::find_if(text, r.ptr, [&](char c) {
			return format == std::chars_format::hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E');
		});
		value = exponent != r.ptr && exponent[1] == '-' ? 0.0 : HUGE_VAL;
	} else if (r.ec != std::errc()) {
		value = 0.0;
	}
	return negative ? -value : value;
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

ControlCommand readControlCommand(const std::string &body)
{
	ControlCommand c;
	// The first word present decides; each ends with its quote, so "play" never matches "playing".
	if (contains(body, "\"clearSeek\"") || contains(body, "\"seekApplied\"")) {
		c.kind = ControlCommand::ClearSeek;
	} else if (contains(body, "\"seek\"")) {
		c.kind = ControlCommand::Seek;
		if (body.find("\"seconds\"") != std::string::npos)
			numberAfter(body, "\"seconds\"", c.seconds);
		else
			numberAfter(body, "\"position\"", c.seconds);
	} else if (contains(body, "\"play\"")) {
		c.kind = ControlCommand::Play;
	} else if (contains(body, "\"pause\"")) {
		c.kind = ControlCommand::Pause;
	} else if (contains(body, "\"stop\"")) {
		c.kind = ControlCommand::Stop;
	} else if (contains(body, "\"restart\"")) {
		c.kind = ControlCommand::Restart;
	} else if (contains(body, "\"toggle\"")) {
		c.kind = ControlCommand::Toggle;
	} else if (contains(body, "\"next\"")) {
		c.kind = ControlCommand::Next;
	} else if (contains(body, "\"prev\"")) {
		c.kind = ControlCommand::Previous;
	} else if (contains(body, "\"progress\"")) {
		c.kind = ControlCommand::Progress;
		numberAfter(body, "\"position\"", c.position);
		numberAfter(body, "\"duration\"", c.duration);
		c.ended = contains(body, "\"ended\":true") || contains(body, "\"ended\": true");
	} else if (contains(body, "\"shuffle\"")) {
		c.kind = ControlCommand::Shuffle;
		c.enabled = !(contains(body, "\"enabled\":false") || contains(body, "\"enabled\": false"));
	}
	return c;
}

void runControlCommand(Player &player, const ControlCommand &c)
{
	switch (c.kind) {
	case ControlCommand::None:
		break;
	case ControlCommand::ClearSeek:
		player.clearSeek();
		break;
	case ControlCommand::Seek:
		player.seek(c.seconds);
		break;
	case ControlCommand::Play:
		player.play();
		break;
	case ControlCommand::Pause:
		player.pause();
		break;
	case ControlCommand::Stop:
		player.stop();
		break;
	case ControlCommand::Restart:
		player.restart();
		break;
	case ControlCommand::Toggle:
		player.togglePlay();
		break;
	case ControlCommand::Next:
		player.next();
		break;
	case ControlCommand::Previous:
		player.previous();
		break;
	case ControlCommand::Progress:
		player.reportProgress(c.position, c.duration, c.ended);
		break;
	case ControlCommand::Shuffle:
		player.setShuffle(c.enabled);
		break;
	}
}

HttpResponse controlReply(RouteHost &host, const HttpRequest &req)
{
	Player &player = host.player();
	const StateSnapshot before = player.snapshot();
	runControlCommand(player, readControlCommand(req.body));
	const StateSnapshot after = player.snapshot();
	if (after.startGeneration != before.startGeneration || after.playing != before.playing ||
	    after.stopped != before.stopped || after.seekTo >= 0)
		host.commandApplied();
	HttpResponse res;
	res.setContent(player.stateJson(), kJsonContentType);
	return res;
}
