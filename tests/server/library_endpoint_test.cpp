/*
 * Tests POST /api/library, which takes a folder from a JSON body and plays it. The reading of the
 * body is checked by itself first, then the whole request against a running server. The outcomes
 * differ in what they do to the player: a good folder becomes the queue and starts playing, a
 * refused one answers 400 and leaves the old queue playing, and a file-system error answers 500
 * and leaves the queue empty.
 */
#include "server/routes.h"
#include "server/server_fixture.h"

TEST(LibraryRoot, ReadFromBody)
{
	// An empty result stands for no usable root: the key is missing or spelled in another case,
	// the value is no string, or its closing quote is missing. Escaped backslashes come back
	// single, D:\\Music as D:\Music, and the first of two root keys wins.
	const struct
	{
		std::string body;
		std::string root;
	} cases[] = {
		{"", ""},
		{"{}", ""},
		{"{\"root\":\"\"}", ""},
		{"{\"root\":\"/music/a\"}", "/music/a"},
		{"{\"root\" : \"/music/a\", \"x\":\"y\"}", "/music/a"},
		{"{\"root\":\"D:\\\\Music\\\\Albums\"}", "D:\\Music\\Albums"},
		{"{\"root\":\"a\\\"b\"}", "a\\"},
		{"{\"root\":\"a\\/b\"}", "a/b"},
		{"{\"root\":\"\\u00e4x\"}", "u00e4x"},
		{"{\"root\":\"\\n\"}", "n"},
		{"{\"root\":\"unterminated}", ""},
		{"{\"root\":42}", ""},
		{"{\"Root\":\"/x\"}", ""},
		{"{\"root\":\"/first\",\"root\":\"/second\"}", "/first"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(readLibraryRoot(c.body), c.root) << c.body;
}

class LibraryEndpoint : public ServerTest
{
};

TEST_F(LibraryEndpoint, LoadsAFolderAndPlays)
{
	fixtures::makeAudio(root / "Album/b.mp3");
	fixtures::makeAudio(root / "Album/a.flac");
	player.setShuffle(false);
	std::string folder = fixtures::u8(root / "Album");
	// Step 2 passes both the inserted and the old backslash; with less, the loop would find the
	// same one again for ever. C:\a becomes C:\\a and the search goes on at position 4.
	for (size_t at = 0; (at = folder.find('\\', at)) != std::string::npos; at += 2)
		folder.insert(at, "\\"); // as JSON writes a Windows path
	const std::string body = "{\"root\":\"" + folder + "\",\"other\":\"value\"}";
	auto res = client->Post("/api/library", body, "application/json");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
	const StateSnapshot s = player.snapshot();
	EXPECT_TRUE(s.playing);
	EXPECT_EQ(s.index, 0);
	EXPECT_EQ(s.queueLength, 2);
	EXPECT_EQ(s.track.title, "a");
	EXPECT_EQ(res->body, player.stateJson());
}

TEST_F(LibraryEndpoint, Errors)
{
	std::filesystem::create_directories(root / "NoAudio/sub");
	// A folder without audio (a typo in the panel's form) is refused and leaves the music playing.
	const struct
	{
		const char *name;
		std::string body;
		const char *message;
	} cases[] = {
		{"empty body", "", "bad root"},
		{"empty root", "{\"root\":\"\"}", "bad root"},
		{"no closing quote", "{\"root\":\"/x", "bad root"},
		{"folder without audio", "{\"root\":\"" + fixtures::u8(root / "NoAudio") + "\"}",
		 "No audio found in playlist"},
		{"missing folder", "{\"root\":\"/no/such/folder\"}", "No audio found in playlist"},
	};
	for (const auto &c : cases) {
		// Loaded anew for each case, so a case that broke the queue cannot affect the next.
		loadTracks(player, 3);
		player.play();
		auto res = client->Post("/api/library", c.body, "application/json");
		ASSERT_TRUE(res) << c.name;
		EXPECT_EQ(res->status, 400) << c.name;
		EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.name;
		EXPECT_EQ(res->body, std::string("{\"error\":\"") + c.message + "\"}") << c.name;
		auto state = client->Get("/api/state");
		ASSERT_TRUE(state);
		EXPECT_NE(state->body.find("\"queueLength\":3,"), std::string::npos) << c.name;
		EXPECT_NE(state->body.find("\"playing\":true"), std::string::npos) << c.name;
	}
}

TEST_F(LibraryEndpoint, FileSystemErrorAnswers500AndReleasesThePlayer)
{
	if (!fixtures::canMakeLinks(root.path()))
		GTEST_SKIP() << "symbolic links cannot be made here";
	fixtures::makeAudio(root / "Broken/a.mp3");
	// The target is relative to the link's own folder, so the link points to itself.
	std::filesystem::create_symlink("loop.mp3", root / "Broken/loop.mp3");
	loadTracks(player, 3);
	// A root that cannot be resolved (a link to itself) is a file-system error.
	auto res = client->Post("/api/library", "{\"root\":\"" + fixtures::u8(root / "Broken/loop.mp3") + "\"}",
				"text/plain");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 500);
	EXPECT_EQ(res->body, "");
	EXPECT_TRUE(res->has_header("EXCEPTION_WHAT"));
	auto state = client->Get("/api/state"); // the lock was released on the way out
	ASSERT_TRUE(state);
	EXPECT_NE(state->body.find("\"queueLength\":0,\"track\":null}"), std::string::npos) << state->body;
}
