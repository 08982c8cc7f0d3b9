/*
 * Turns HTTP requests into changes to the player's request queue and answers with the resulting
 * entry or list. Adding by id is settled at once, while adding by query is deferred: a pool thread
 * searches the library list taken beforehand and leaves the matching id in a shared string, from
 * which the finishing step makes the same player call as the id path. Removing and moving check
 * their places first, then reply with the list.
 */
#include "json_object.h"
#include "route_host.h"
#include "routes.h"

#include "library/blocking_pool.h"
#include "player/json_escape.h"
#include "player/player.h"
#include "player/track_json.h"
#include "player/track_search.h"

#include <cmath>
#include <map>
#include <memory>

// The request queue over HTTP: POST /api/request queues a track by id or by the best match of a query,
// GET /api/requests lists the queue, DELETE /api/requests/N removes an entry, POST /api/requests/move
// puts one elsewhere.

namespace {

HttpResponse jsonError(int status, const std::string &error)
{
	HttpResponse res;
	res.status = status;
	res.setContent("{\"error\":\"" + jsonEscape(error) + "\"}", kJsonContentType);
	return res;
}

HttpResponse outcomeReply(const RequestOutcome &out)
{
	switch (out.status) {
	case RequestOutcome::NotFound:
		return jsonError(404, "No song matches");
	case RequestOutcome::Refused:
		return jsonError(409, out.error);
	case RequestOutcome::Queued:
		break;
	}
	HttpResponse res;
	res.setContent(requestEntryJson(out.entry, out.position), kJsonContentType);
	return res;
}

// A member of another type counts as absent, so "now" given as the string "true" does not ask for
// play-now. The pointer leads into the map and lasts only as long as the map does.
const JsonMember *member(const std::map<std::string, JsonMember> &members, const char *key, JsonMember::Type type)
{
	const auto it = members.find(key);
	return it != members.end() && it->second.type == type ? &it->second : nullptr;
}

// A place in the queue: a whole number from 1.
bool readPlace(const JsonMember *m, size_t &place)
{
	// The range is checked before the cast, which is undefined for a double that size_t cannot
	// hold; 2.5 fails because its floor is 2.
	if (!m || !std::isfinite(m->number) || m->number < 1 || m->number > 1e6 || std::floor(m->number) != m->number)
		return false;
	place = static_cast<size_t>(m->number);
	return true;
}

bool readPlace(const std::string &text, size_t &place)
{
	// Six digits at most mean 999999, so stoul cannot throw; "0" passes here and is refused by the
	// last test.
	if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
		return false;
	place = static_cast<size_t>(std::stoul(text));
	return place >= 1;
}

HttpResponse listReply(Player &player)
{
	std::optional<RequestEntry> playing;
	const std::vector<RequestEntry> waiting = player.requestList(&playing);
	HttpResponse res;
	res.setContent(requestListJson(playing ? &*playing : nullptr, waiting), kJsonContentType);
	return res;
}

} // namespace

Reply requestReply(RouteHost &host, BlockingPool &files, const HttpRequest &req)
{
	std::map<std::string, JsonMember> body;
	if (!readJsonObject(req.body, body))
		return jsonError(400, "The body must be a JSON object with an id or a query");
	const JsonMember *id = member(body, "id", JsonMember::String);
	const JsonMember *query = member(body, "query", JsonMember::String);
	const JsonMember *requester = member(body, "requester", JsonMember::String);
	const JsonMember *now = member(body, "now", JsonMember::Bool);
	const std::string name = requester ? requester->text : std::string();
	const bool playNow = now && now->flag;
	// A non-empty id wins over a query; an empty one falls through to it.
	if (id && !id->text.empty()) {
		const RequestOutcome out = host.player().requestTrack(id->text, name, playNow);
		if (out.status == RequestOutcome::Queued && playNow)
			host.commandApplied();
		return outcomeReply(out);
	}
	if (!query || query->text.find_first_not_of(" \t") == std::string::npos)
		return jsonError(400, "The body must be a JSON object with an id or a query");
	// A flood meets a full queue or a requester at their limit: refused before any search.
	std::string refused;
	// requestTrack still decides in the finishing step, as the queue may fill while the search
	// runs.
	if (!playNow && host.player().refusesAnyRequest(name, refused))
		return jsonError(409, refused);

	// The search text of a large library may have to be made first: on a file thread.
	std::shared_ptr<const TrackList> tracks = host.player().libraryList();
	std::shared_ptr<SearchIndex> index = host.searchIndex();
	auto found = std::make_shared<std::string>();
	DeferredReply deferred;
	// The text is copied because body, which query points into, is gone once this function
	// returns. The captured list keeps the position that best gives matched to its id even if the
	// library changes meanwhile.
	deferred.start = [&files, index, tracks, text = query->text, found](std::function<void()> done) {
		// done is called on both paths, as the reply waits for it even when the pool refuses the
		// job.
		if (!files.submit([index, tracks, text, found, done] {
			    const int64_t best = index->best(tracks, text);
			    if (best >= 0)
				    *found = tracks->id(static_cast<size_t>(best));
			    done();
		    }))
			done();
	};
	deferred.finish = [&host, found, name, playNow](HttpResponse &res) {
		if (found->empty()) {
			res = outcomeReply(RequestOutcome{});
			return;
		}
		const RequestOutcome out = host.player().requestTrack(*found, name, playNow);
		if (out.status == RequestOutcome::Queued && playNow)
			host.commandApplied();
		res = outcomeReply(out);
	};
	return deferred;
}

HttpResponse requestListReply(Player &player)
{
	return listReply(player);
}

HttpResponse removeRequestReply(Player &player, const HttpRequest &req)
{
	size_t place = 0;
	// Text that is no place and a place without an entry get the same 404; the player is not
	// called for the former.
	if (!readPlace(req.match, place) || !player.removeRequest(place))
		return jsonError(404, "No request is at that place");
	return listReply(player);
}

HttpResponse moveRequestReply(Player &player, const HttpRequest &req)
{
	std::map<std::string, JsonMember> body;
	size_t from = 0, to = 0;
	if (!readJsonObject(req.body, body) || !readPlace(member(body, "from", JsonMember::Number), from) ||
	    !readPlace(member(body, "to", JsonMember::Number), to))
		return jsonError(400, "The body must be a JSON object with the places from and to");
	if (!player.moveRequest(from, to))
		return jsonError(404, "No request is at that place");
	return listReply(player);
}
