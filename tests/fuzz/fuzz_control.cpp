// A control request body, any bytes: read, run on a player with three tracks, and answered with a state
// document that must be valid JSON whatever the numbers were.

#include "json_check.h"
#include "server/control_command.h"
#include "session/music_server.h"
#include "support/tracks.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static MusicServer *player = [] {
		auto *p = new MusicServer;
		loadTracks(*p, 3);
		return p;
	}();
	const std::string body(reinterpret_cast<const char *>(data), size);
	runControlCommand(player->player(), readControlCommand(body));
	const std::string json = player->stateJson();
	fuzzcheck::require(fuzzcheck::isValidJson(json), "the state document is valid JSON");
	const StateSnapshot s = player->snapshot();
	fuzzcheck::require(!(s.playing && s.stopped), "never playing and stopped at once");
	fuzzcheck::require(s.index >= -1 && s.index < s.queueLength, "the index lies in the queue");
	return 0;
}
