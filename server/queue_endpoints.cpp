/*
 * Answers requests for the upcoming and the played tracks with a JSON track list. Both replies
 * read the limit first and ask the player only when it is accepted; a refused limit ends in a
 * shared 400 reply.
 */
#include "routes.h"

#include "player/list_limit.h"
#include "player/player.h"
#include "player/track_json.h"

#include <cstddef>
#include <string>

namespace {

// "limit" absent: the default; else decimal digits whose count the list rule takes. Anything else is
// refused.
bool readLimit(const HttpRequest &req, size_t &limit)
{
	std::string text;
	if (!queryValue(req.query, "limit", text)) {
		limit = kDefaultListLimit;
		return true;
	}
	// Three digits keep the value at 999 or less, so the sum cannot overflow and the double holds
	// it exactly: "007" gives 7, "1000" is refused unread.
	if (text.empty() || text.size() > 3)
		return false;
	size_t value = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return false;
		value = value * 10 + static_cast<size_t>(c - '0');
	}
	return listLimitFrom(static_cast<double>(value), limit);
}

HttpResponse badLimit()
{
	HttpResponse res;
	res.status = 400;
	res.setContent(std::string("{\"error\":\"") + kListLimitError + "\"}", kJsonContentType);
	return res;
}

} // namespace

HttpResponse queueReply(Player &player, const HttpRequest &req)
{
	size_t limit;
	if (!readLimit(req, limit))
		return badLimit();
	HttpResponse res;
	res.setContent(trackListJson(player.upNext(limit)), kJsonContentType);
	return res;
}

HttpResponse historyReply(Player &player, const HttpRequest &req)
{
	size_t limit;
	if (!readLimit(req, limit))
		return badLimit();
	HttpResponse res;
	res.setContent(trackListJson(player.history(limit)), kJsonContentType);
	return res;
}
