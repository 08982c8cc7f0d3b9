#include "routes.h"

#include "player/player.h"
#include "player/track_json.h"

#include <cstddef>

namespace {

constexpr size_t kDefaultLimit = 5;
constexpr size_t kMaxLimit = 100;

// "limit" absent: the default; else a decimal count from 1 to 100. Anything else is refused.
bool readLimit(const HttpRequest &req, size_t &limit)
{
	std::string text;
	if (!queryValue(req.query, "limit", text)) {
		limit = kDefaultLimit;
		return true;
	}
	if (text.empty() || text.size() > 3)
		return false;
	size_t value = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return false;
		value = value * 10 + static_cast<size_t>(c - '0');
	}
	if (value < 1 || value > kMaxLimit)
		return false;
	limit = value;
	return true;
}

HttpResponse badLimit()
{
	HttpResponse res;
	res.status = 400;
	res.setContent("{\"error\":\"limit must be a whole number from 1 to 100\"}", kJsonContentType);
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
