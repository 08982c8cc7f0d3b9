// GET /api/folders over real HTTP: the folders inside one, for the panel's folder chooser.

#include "server_fixture.h"

#include "library/platform.h"

TEST_F(ServerTest, FoldersListsTheFoldersInsideOneWithTheirAudioCount)
{
	const std::filesystem::path music = root / "Music";
	// Created out of order and in mixed case, so the answer shows its own sorting; the last name
	// is Été in UTF-8.
	for (const char *sub : {"b Album", "A Album", ".hidden", "\xc3\x89t\xc3\xa9"})
		std::filesystem::create_directories(music / pathFromUtf8(sub));
	// The files hold no real audio, so the count of 2 comes from the names: .mp3 and .FLAC count,
	// .txt does not.
	fixtures::writeText(music / "one.mp3", "x");
	fixtures::writeText(music / "two.FLAC", "x");
	fixtures::writeText(music / "notes.txt", "x");
	auto res = client->Get("/api/folders?path=" + httplib::detail::encode_query_param(fixtures::u8(music)));
	ASSERT_TRUE(res);
	ASSERT_EQ(res->status, 200) << res->body;
	const std::string dir = fixtures::u8(music);
	// Doubles backslashes as JSON writes them, so C:\Music is looked for as C:\\Music; other paths
	// stay as they are.
	const auto json = [](const std::string &text) {
		std::string out;
		for (char c : text)
			out += c == '\\' ? std::string("\\\\") : std::string(1, c);
		return out;
	};
	const std::string sep = json(std::string(1, static_cast<char>(std::filesystem::path::preferred_separator)));
	// Searching backwards from position 0 can match only at the start, so this pins the beginning
	// of the document: path, parent, then the sorted folders.
	EXPECT_EQ(res->body.rfind("{\"path\":\"" + json(dir) + "\",\"parent\":\"" + json(fixtures::u8(root.path())) +
					  "\",\"folders\":[{\"name\":\"A Album\",\"path\":\"" + json(dir) + sep +
					  "A Album\"},{\"name\":\"b Album\",",
				  0),
		  0u)
		<< res->body;
	EXPECT_NE(res->body.find("{\"name\":\"\xc3\x89t\xc3\xa9\""), std::string::npos) << "accents sort as letters";
	EXPECT_EQ(res->body.find(".hidden"), std::string::npos);
	EXPECT_NE(res->body.find("\"audioFiles\":2,"), std::string::npos);
	EXPECT_NE(res->body.find("\"roots\":[\""), std::string::npos);

	// A relative path is a bad request; an absolute one that does not exist is not found.
	for (const auto &[query, status] : std::vector<std::pair<std::string, int>>{
		     {"path=Music", 400},
		     {"path=" + httplib::detail::encode_query_param(fixtures::u8(root / "gone")), 404}}) {
		res = client->Get("/api/folders?" + query);
		ASSERT_TRUE(res) << query;
		EXPECT_EQ(res->status, status) << query;
	}
	res = client->Get("/api/folders"); // the home folder
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, homeFolder().empty() ? 404 : 200) << res->body;
}
