#include "routes.h"

#include "library/blocking_pool.h"
#include "player/player.h"
#include "player/track_json.h"
#include "player/track_search.h"

#include <memory>
#include <mutex>

// GET /api/search?q=TEXT&limit=N: the library's tracks that hold every word of TEXT, best first. The
// library's search text is made once per library, on a file thread (a large library takes a moment), and
// kept until the library changes.

namespace {

constexpr size_t kDefaultSearchLimit = 10;
constexpr size_t kMaxSearchLimit = 50;

HttpResponse badRequest(const char *error)
{
	HttpResponse res;
	res.status = 400;
	res.setContent(std::string("{\"error\":\"") + error + "\"}", kJsonContentType);
	return res;
}

bool readSearchLimit(const HttpRequest &req, size_t &limit)
{
	std::string text;
	if (!queryValue(req.query, "limit", text)) {
		limit = kDefaultSearchLimit;
		return true;
	}
	if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
		return false;
	limit = static_cast<size_t>(std::stoul(text));
	return limit >= 1 && limit <= kMaxSearchLimit;
}

} // namespace

Reply searchReply(Player &player, const std::shared_ptr<SearchIndex> &index, BlockingPool &files,
		  const HttpRequest &req)
{
	std::string query;
	if (!queryValue(req.query, "q", query) || query.find_first_not_of(" \t") == std::string::npos)
		return badRequest("q must hold a word to search for");
	size_t limit = 0;
	if (!readSearchLimit(req, limit))
		return badRequest("limit must be a whole number from 1 to 50");
	std::shared_ptr<const TrackList> tracks = player.libraryList();
	auto found = std::make_shared<std::vector<Track>>();
	DeferredReply deferred;
	deferred.start = [&files, index, tracks, query, limit, found](std::function<void()> done) {
		if (!files.submit([index, tracks, query, limit, found, done] {
			    const std::shared_ptr<const TrackSearch> search = index->forLibrary(tracks);
			    for (size_t position : search->search(query, limit))
				    found->push_back(tracks->track(position));
			    done();
		    }))
			done();
	};
	deferred.finish = [found](HttpResponse &res) {
		res.status = 200;
		res.setContent(trackListJson(*found), kJsonContentType);
	};
	return deferred;
}
