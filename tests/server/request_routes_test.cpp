// The request queue over real HTTP: queue by id or by query, list, remove, move, and the refusals.

#include "server_fixture.h"
#include "support/tracks.h"

#include "server/json_object.h"

class RequestRoutes : public ServerTest
{
protected:
	void SetUp() override
	{
		ServerTest::SetUp();
		std::vector<Track> tracks;
		for (int i = 0; i < 8; i++) {
			Track t;
			t.title = i == 5 ? "Caf\xc3\xa9 Ol\xc3\xa9" : "Song " + std::to_string(i);
			t.artist = "Ann";
			t.path = "/music/" + std::to_string(i) + ".mp3";
			t.id = "id" + std::to_string(i);
			tracks.push_back(t);
		}
		std::string message;
		player.setShuffle(false);
		ASSERT_TRUE(installLibrary(player, tracks, message));
		player.play(); // id0 plays
	}
	httplib::Result request(const std::string &body)
	{
		return client->Post("/api/request", body, "application/json");
	}
	static std::string entry(int position, const std::string &requester, int track)
	{
		const std::string id = "id" + std::to_string(track);
		return "{\"position\":" + std::to_string(position) + (position == 0 ? ",\"playing\":true" : "") +
		       ",\"requester\":\"" + requester + "\",\"track\":{\"id\":\"" + id + "\",\"title\":\"Song " +
		       std::to_string(track) +
		       "\",\"album\":null,\"artist\":\"Ann\",\"kind\":\"single\",\"audioUrl\":\"/media/" + id +
		       "\",\"coverUrl\":null}}";
	}
};

TEST_F(RequestRoutes, QueuesByIdOrQueryAndListsWhoAsked)
{
	auto res = request(R"({"id":"id3","requester":"ann_1"})");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	EXPECT_EQ(res->get_header_value("Content-Type").rfind("application/json", 0), 0u);
	EXPECT_EQ(res->body, entry(1, "ann_1", 3));

	res = request(R"({"query":"cafe ole","requester":"Bob \"the\" <b>Builder</b>\u0007"})");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	EXPECT_NE(res->body.find(
			  "\"position\":2,\"requester\":\"Bob \\\"the\\\" <b>Builder</b>\",\"track\":{\"id\":\"id5\""),
		  std::string::npos)
		<< res->body;

	res = client->Get("/api/requests");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	EXPECT_EQ(res->body.rfind("[" + entry(1, "ann_1", 3) + ",{\"position\":2,", 0), 0u) << res->body;

	// Up next shows them first; once the first plays it is at place 0 with its requester.
	res = client->Get("/api/queue?limit=3");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->body.rfind("[{\"id\":\"id3\"", 0), 0u);
	EXPECT_NE(res->body.find("{\"id\":\"id5\""), std::string::npos);
	player.next();
	res = client->Get("/api/requests");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->body.rfind("[" + entry(0, "ann_1", 3) + ",{\"position\":1,", 0), 0u) << res->body;
	EXPECT_EQ(player.snapshot().requester, "ann_1");
	// The state document stays as it is: no requester in it.
	EXPECT_EQ(player.stateJson().find("requester"), std::string::npos);
}

TEST_F(RequestRoutes, AnswersEachRefusalWithItsStatus)
{
	player.player().setRequestRules(RequestRules{true, 1, 3, 10});
	ASSERT_EQ(request(R"({"id":"id3","requester":"ann"})")->status, 200);
	const struct
	{
		const char *body;
		int status;
		const char *error;
	} cases[] = {
		{"", 400, "The body must be a JSON object with an id or a query"},
		{"id3", 400, nullptr},
		{"[\"id3\"]", 400, nullptr},
		{"{\"id\":\"id3\"", 400, nullptr},
		{"{\"id\":\"id4\"} x", 400, nullptr},
		{"{\"id\":4}", 400, nullptr},
		{"{\"query\":\"  \"}", 400, nullptr},
		{"{\"id\":\"id4\",}", 400, nullptr},
		{"{\"id\":\"\\ud800\"}", 400, nullptr},
		{"{\"id\":\"nope\",\"requester\":\"bob\"}", 404, "No song matches"},
		{"{\"query\":\"no such words\",\"requester\":\"bob\"}", 404, "No song matches"},
		{"{\"id\":\"id3\",\"requester\":\"bob\"}", 409, "That song is already in the queue"},
		{"{\"id\":\"id0\",\"requester\":\"bob\"}", 409, "That song is playing now"},
		{"{\"id\":\"id4\",\"requester\":\"ann\"}", 409, "You already have 1 songs in the queue"},
		{"{\"id\":\"id4\",\"requester\":\" ann \",\"extra\":[1,{\"a\":null}]}", 409, nullptr},
	};
	for (const auto &c : cases) {
		auto res = request(c.body);
		ASSERT_TRUE(res) << c.body;
		EXPECT_EQ(res->status, c.status) << c.body;
		EXPECT_EQ(res->body.rfind("{\"error\":\"", 0), 0u) << c.body;
		if (c.error) {
			EXPECT_EQ(res->body, std::string("{\"error\":\"") + c.error + "\"}") << c.body;
		}
	}
	ASSERT_EQ(request(R"({"id":"id4","requester":"bob"})")->status, 200);
	ASSERT_EQ(request(R"({"id":"id6","requester":"carl"})")->status, 200);
	auto res = request(R"({"id":"id7","requester":"dan"})");
	EXPECT_EQ(res->status, 409);
	EXPECT_EQ(res->body, "{\"error\":\"The queue is full (3 songs)\"}");
	player.player().setRequestRules(RequestRules{false, 1, 3, 10});
	EXPECT_EQ(request(R"({"id":"id7","requester":"dan"})")->body, "{\"error\":\"Song requests are off\"}");
}

TEST_F(RequestRoutes, RemovesAndMovesEntriesByPlace)
{
	for (const char *id : {"id2", "id3", "id4"})
		ASSERT_EQ(request(std::string("{\"id\":\"") + id + "\",\"requester\":\"x\"}")->status, 200);
	auto res = client->Post("/api/requests/move", R"({"from":3,"to":1})", "application/json");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	EXPECT_EQ(res->body, "[" + entry(1, "x", 4) + "," + entry(2, "x", 2) + "," + entry(3, "x", 3) + "]");
	res = client->Delete("/api/requests/2");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	EXPECT_EQ(res->body, "[" + entry(1, "x", 4) + "," + entry(2, "x", 3) + "]");
	for (const char *place : {"3", "0", "x", "-1", "1.0", ""}) {
		res = client->Delete((std::string("/api/requests/") + place).c_str());
		ASSERT_TRUE(res) << place;
		EXPECT_EQ(res->status, 404) << place;
	}
	for (const char *body : {R"({"from":1})", R"({"from":1,"to":1.5})", R"({"from":"1","to":2})", "x"}) {
		res = client->Post("/api/requests/move", body, "application/json");
		EXPECT_EQ(res->status, 400) << body;
	}
	EXPECT_EQ(client->Post("/api/requests/move", R"({"from":1,"to":3})", "application/json")->status, 404);
	// A command from another site's page is refused, removal included.
	httplib::Headers foreign = {{"Origin", "http://evil.example"}};
	EXPECT_EQ(client->Delete("/api/requests/1", foreign)->status, 403);
	EXPECT_EQ(client->Post("/api/request", foreign, R"({"id":"id6"})", "application/json")->status, 403);
	EXPECT_EQ(player.player().requestList().size(), 2u);
}

TEST_F(RequestRoutes, TheStreamersPlayNowPlaysAtOnce)
{
	auto res = request(R"({"id":"id6","now":true})");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	const StateSnapshot s = player.snapshot();
	EXPECT_EQ(s.track.id, "id6");
	EXPECT_TRUE(s.playing);
	player.reportProgress(1, 1, true);
	EXPECT_EQ(player.snapshot().track.id, "id1"); // the order goes on after the one that played before
}

TEST(JsonObject, ReadsOneObjectStrictly)
{
	const struct
	{
		const char *text;
		bool ok;
	} cases[] = {
		{"{}", true},
		{" {\"a\" : \"b\" , \"n\":-1.5e3,\"t\":true,\"f\":false,\"z\":null,\"o\":{\"x\":[1,2,{}]}} ", true},
		{"{\"a\":\"\\u00e9\\ud83c\\udfb5\\n\\\"\"}", true},
		{"", false},
		{"[]", false},
		{"{\"a\":01}", false},
		{"{\"a\":1.}", false},
		{"{\"a\":\"\x01\"}", false},
		{"{\"a\":\"\\x\"}", false},
		{"{\"a\":\"\\udc00\"}", false},
		{"{'a':1}", false},
		{"{\"a\":1}{}", false},
		{"{\"a\":[1,]}", false},
		{"{\"a\":tru}", false},
	};
	for (const auto &c : cases) {
		std::map<std::string, JsonMember> m;
		EXPECT_EQ(readJsonObject(c.text, m), c.ok) << c.text;
	}
	std::map<std::string, JsonMember> m;
	ASSERT_TRUE(readJsonObject("{\"a\":\"\\u00e9\\ud83c\\udfb5\",\"n\":-1.5e3,\"o\":[]}", m));
	EXPECT_EQ(m["a"].text, "\xc3\xa9\xf0\x9f\x8e\xb5");
	EXPECT_EQ(m["n"].number, -1500.0);
	EXPECT_EQ(m["o"].type, JsonMember::Nested);
	std::string deep(100, '[');
	EXPECT_FALSE(readJsonObject("{\"a\":" + deep + std::string(100, ']') + "}", m)) << "depth is bounded";
}
