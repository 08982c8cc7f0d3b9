/*
 * Looks the track up on the calling thread, hands the load to the file pool and turns the result
 * into JSON once the work has reported back. An unknown id is answered 404 without deferring.
 */
#include "routes.h"

#include "library/blocking_pool.h"
#include "library/lyrics_cache.h"
#include "player/json_escape.h"
#include "player/player.h"

#include <cstdio>
#include <memory>

// GET /api/lyrics/<id>: the track's lyrics, read (or taken from the module's cache) on a file thread.

std::string lyricsJson(const Lyrics &lyrics)
{
	std::string out = lyrics.synced ? "{\"synced\":true,\"lines\":[" : "{\"synced\":false,\"lines\":[";
	for (size_t i = 0; i < lyrics.lines.size(); i++) {
		const LyricLine &line = lyrics.lines[i];
		if (i)
			out += ',';
		out += '{';
		if (lyrics.synced) {
			char time[32];
			std::snprintf(time, sizeof time, "%.3f", line.time);
			std::string t = time; // milliseconds at most: trailing zeros dropped
			// The decimal point stops the loop, so 10.000 becomes 10 and not 1; 12.500 becomes
			// 12.5.
			while (t.back() == '0')
				t.pop_back();
			if (t.back() == '.')
				t.pop_back();
			out += "\"time\":" + t + ',';
		}
		out += "\"text\":\"" + jsonEscape(line.text) + "\"}";
	}
	return out + "]}";
}

Reply lyricsReply(Player &player, BlockingPool &files, const HttpRequest &req)
{
	std::string path, cover;
	if (!player.findTrackById(req.match, path, cover)) {
		HttpResponse res;
		res.status = 404;
		res.setContent("Not found", "text/plain");
		return res;
	}
	// A slot shared by both closures: the worker fills it before calling done, and finish reads it
	// afterwards. It stays null if nothing was loaded.
	auto lyrics = std::make_shared<std::shared_ptr<const Lyrics>>();
	DeferredReply deferred;
	deferred.start = [&files, path, lyrics](std::function<void()> done) {
		if (!files.submit([path, lyrics, done] {
			    *lyrics = LyricsCache::shared().load(path);
			    // If the pool refuses the job, done is still called, so the connection wakes and
			    // gets the 404 from finish.
			    done();
		    }))
			done();
	};
	deferred.finish = [lyrics](HttpResponse &res) {
		if (!*lyrics) {
			res.status = 404;
			res.setContent("No lyrics", "text/plain");
			return;
		}
		res.status = 200;
		res.setContent(lyricsJson(**lyrics), kJsonContentType);
	};
	return deferred;
}
