// GET /api/search over real HTTP: the state document's track objects, best first.

#include "server_fixture.h"
#include "support/tracks.h"

class SearchRoute : public ServerTest
{
protected:
	void SetUp() override
	{
		ServerTest::SetUp();
		std::vector<Track> tracks;
		for (int i = 0; i < 60; i++) {
			Track t;
			t.title = i == 7 ? "Caf\xc3\xa9 Ol\xc3\xa9" : "Song " + std::to_string(i);
			t.artist = i % 2 ? "Ann Artist" : "Bob";
			t.path = "/music/Album/" + std::to_string(i) + ".mp3";
			t.id = "id" + std::to_string(i);
			t.album = "Album";
			t.single = false;
			tracks.push_back(t);
		}
		std::string message;
		ASSERT_TRUE(installLibrary(player, tracks, message));
	}
	httplib::Result search(const std::string &query) { return client->Get("/api/search?" + query); }
};

TEST_F(SearchRoute, AnswersTrackObjectsBestFirst)
{
	auto res = search("q=cafe%20OLE");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	EXPECT_EQ(res->get_header_value("Content-Type").rfind("application/json", 0), 0u);
	EXPECT_EQ(res->body,
		  "[{\"id\":\"id7\",\"title\":\"Caf\xc3\xa9 Ol\xc3\xa9\",\"album\":\"Album\",\"artist\":\"Ann Artist\","
		  "\"kind\":\"album\",\"audioUrl\":\"/media/id7\",\"coverUrl\":null}]");
	const auto count = [](const std::string &body) {
		size_t n = 0;
		for (size_t at = body.find("\"id\":"); at != std::string::npos; at = body.find("\"id\":", at + 1))
			n++;
		return n;
	};
	res = search("q=song%20ann");
	ASSERT_TRUE(res);
	EXPECT_EQ(count(res->body), 10u) << "ten by default";
	EXPECT_EQ(res->body.rfind("[{\"id\":\"id1\",\"title\":\"Song 1\"", 0), 0u) << "equals in library order";
	res = search("q=song&limit=50");
	ASSERT_TRUE(res);
	EXPECT_EQ(count(res->body), 50u);
	res = search("q=nowhere");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->body, "[]");
}

TEST_F(SearchRoute, RefusesAnEmptyQueryAndABadLimit)
{
	for (const char *query : {"", "q=", "q=%20%20", "limit=5", "q=song&limit=0", "q=song&limit=51",
				  "q=song&limit=x", "q=song&limit=-1", "q=song&limit=", "q=song&limit=5.5"}) {
		auto res = search(query);
		ASSERT_TRUE(res) << query;
		EXPECT_EQ(res->status, 400) << query;
		EXPECT_NE(res->body.find("\"error\":"), std::string::npos) << query;
	}
}
