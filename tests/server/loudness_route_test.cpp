#include "library/ffmpeg_audio.h"
#include "library/loader.h"
#include "player/json_escape.h"
#include "server/server_fixture.h"

#include <string>

// GET /api/loudness over loopback: the mode, the current track's gain and the analysis's progress.
TEST_F(ServerTest, LoudnessTellsTheModeTheGainAndTheProgress)
{
	// Whether files can be measured here, and why not: as the decoder says.
	std::string why;
	const std::string measurable = AudioDecoder::available(&why)
					       ? ",\"measurable\":true,\"reason\":null}"
					       : ",\"measurable\":false,\"reason\":\"" + jsonEscape(why) + "\"}";
	loadTracks(player, 4);
	auto res = client->Get("/api/loudness");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
	EXPECT_EQ(res->body, "{\"mode\":\"off\",\"gainDb\":0.00,\"source\":\"off\",\"album\":false,\"limited\":false,"
			     "\"tracks\":0,\"known\":0,\"measured\":0,\"failed\":0,\"analysing\":false" +
				     measurable);

	// Files that cannot be read: counted as failed, played at the default gain.
	LoudnessAnalyser &analysis = player.loader().loudness();
	std::vector<std::string> paths;
	for (int i = 0; i < 4; i++)
		paths.push_back("/music/t" + std::to_string(i) + ".mp3");
	analysis.setLibrary(paths);
	analysis.setMode(LoudnessMode::Track);
	ASSERT_TRUE(analysis.waitIdle(10000));
	res = client->Get("/api/loudness");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->body,
		  "{\"mode\":\"track\",\"gainDb\":-6.00,\"source\":\"default\",\"album\":false,"
		  "\"limited\":false,\"tracks\":4,\"known\":0,\"measured\":0,\"failed\":4,\"analysing\":false" +
			  measurable);
}
