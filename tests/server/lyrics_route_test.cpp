// GET /api/lyrics/<id> over real HTTP: the lyrics of a track of the library, as JSON.

#include "player/track_path.h"
#include "server_fixture.h"
#include "support/tracks.h"

#include <thread>

class LyricsRoute : public ServerTest
{
protected:
	// The id is made from the full path, so no request for the state document is needed first.
	httplib::Result lyrics(const std::string &relative)
	{
		return client->Get("/api/lyrics/" + encodeTrackId(fixtures::u8(root / relative)));
	}
};

TEST_F(LyricsRoute, SyncedUnsyncedNoneAndUnknown)
{
	fixtures::makeAudio(root / "a/Synced.mp3");
	// The ti tag gives no line, a line with two stamps gives two entries, and the answer is sorted
	// by time: 1.5, 12.34, 20, 30. The last stamp has no text and stays as an empty line.
	fixtures::writeText(root / "a/Synced.lrc",
			    "[ti:x]\n[00:12.34]Line \"one\"\n[00:01.5][00:20.00]Again\n[00:30.00]\n");
	fixtures::makeAudio(root / "a/Plain.flac");
	// Without time stamps the lines keep the order of the file, blank ones included, and carry no
	// time.
	fixtures::writeText(root / "a/Plain.lrc", "First\n\nSecond\n");
	fixtures::makeAudio(root / "a/None.mp3");
	loadFiles({"a/Synced.mp3", "a/Plain.flac", "a/None.mp3"});

	auto res = lyrics("a/Synced.mp3");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	EXPECT_EQ(res->get_header_value("Content-Type").rfind("application/json", 0), 0u);
	EXPECT_EQ(res->body, "{\"synced\":true,\"lines\":[{\"time\":1.5,\"text\":\"Again\"},"
			     "{\"time\":12.34,\"text\":\"Line \\\"one\\\"\"},{\"time\":20,\"text\":\"Again\"},"
			     "{\"time\":30,\"text\":\"\"}]}");
	res = lyrics("a/Plain.flac");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->body,
		  "{\"synced\":false,\"lines\":[{\"text\":\"First\"},{\"text\":\"\"},{\"text\":\"Second\"}]}");
	// Three ways to have no lyrics: a loaded track without an .lrc file, an unknown id and an
	// empty id.
	for (const std::string &target : {"/api/lyrics/" + encodeTrackId(fixtures::u8(root / "a/None.mp3")),
					  std::string("/api/lyrics/unknown"), std::string("/api/lyrics/")}) {
		res = client->Get(target);
		ASSERT_TRUE(res) << target;
		EXPECT_EQ(res->status, 404) << target;
	}

	// An edited .lrc is read again; an unchanged one comes from the cache.
	std::this_thread::sleep_for(std::chrono::milliseconds(20)); // another modification time
	fixtures::writeText(root / "a/Synced.lrc", "[00:02.00]Edited");
	res = lyrics("a/Synced.mp3");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->body, "{\"synced\":true,\"lines\":[{\"time\":2,\"text\":\"Edited\"}]}");
}
