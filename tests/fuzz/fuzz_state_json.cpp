// Track fields of any bytes (split at NUL bytes: title, album, artist, path, cover): the state document
// built from them is valid JSON, and an escaped string is a valid JSON string.

#include "json_check.h"
#include "player/json_escape.h"
#include "player/track_path.h"
#include "player/utf8.h"
#include "session/music_server.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string input(reinterpret_cast<const char *>(data), size);
	std::vector<std::string> fields;
	size_t start = 0;
	for (size_t i = 0; i <= input.size() && fields.size() < 5; i++) {
		if (i == input.size() || input[i] == '\0') {
			fields.push_back(input.substr(start, i - start));
			start = i + 1;
		}
	}
	fields.resize(5);

	fuzzcheck::require(fuzzcheck::isValidJson("\"" + jsonEscape(validUtf8(input)) + "\""), "an escaped string");

	MusicServer player;
	Track t;
	t.title = fields[0];
	t.album = fields[1];
	t.artist = fields[2];
	t.path = fields[3];
	t.coverPath = fields[4];
	t.id = encodeTrackId(t.path);
	t.single = t.album.empty();
	std::string message;
	TrackList::Builder builder;
	for (const Track &track : std::vector<Track>{t})
		builder.add(track);
	player.librarySink().installTrackList(builder.finish(), message);
	player.seek(static_cast<double>(size) * 1e300);
	fuzzcheck::require(fuzzcheck::isValidJson(player.stateJson()), "the state document is valid JSON");
	return 0;
}
