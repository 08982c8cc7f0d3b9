#include "server/server_fixture.h"

#include <string>

// GET /api/queue and /api/history over loopback: JSON arrays of the state document's track objects.

namespace {

// The ids of an answer's track objects, in order.
std::vector<std::string> idsIn(const std::string &body)
{
	std::vector<std::string> ids;
	for (size_t at = body.find("{\"id\":\""); at != std::string::npos; at = body.find("{\"id\":\"", at + 1)) {
		const size_t from = at + 7;
		ids.push_back(body.substr(from, body.find('"', from) - from));
	}
	return ids;
}

} // namespace

TEST_F(ServerTest, QueueAndHistoryAnswerTrackArraysWithinTheirLimits)
{
	player.setShuffle(false);
	player.setLoop(true);
	loadTracks(player, 8);
	player.play();
	player.next();
	player.next(); // t2 plays; t0 and t1 played

	using V = std::vector<std::string>;
	const struct
	{
		const char *target;
		V ids;
	} cases[] = {
		{"/api/queue", {"t3", "t4", "t5", "t6", "t7"}}, // default 5
		{"/api/queue?limit=2", {"t3", "t4"}},
		{"/api/queue?limit=%32", {"t3", "t4"}},
		{"/api/queue?x=1&limit=7", {"t3", "t4", "t5", "t6", "t7", "t0", "t1"}}, // across the wrap
		{"/api/history", {"t1", "t0"}},
		{"/api/history?limit=1", {"t1"}},
	};
	for (const auto &c : cases) {
		auto res = client->Get(c.target);
		ASSERT_TRUE(res) << c.target;
		EXPECT_EQ(res->status, 200) << c.target;
		EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8") << c.target;
		EXPECT_EQ(res->body.front(), '[') << c.target;
		EXPECT_EQ(res->body.back(), ']') << c.target;
		EXPECT_EQ(idsIn(res->body), c.ids) << c.target;
	}
	auto many = client->Get("/api/queue?limit=100");
	ASSERT_TRUE(many);
	const std::vector<std::string> hundred = idsIn(many->body);
	ASSERT_EQ(hundred.size(), 100u) << "round after round with loop on";
	EXPECT_EQ(hundred[99], "t" + std::to_string((2 + 100) % 8));
	// Each object is the state document's track object.
	auto one = client->Get("/api/queue?limit=1");
	ASSERT_TRUE(one);
	EXPECT_EQ(one->body, "[{\"id\":\"t3\",\"title\":\"Track 3\",\"album\":null,\"artist\":null,\"kind\":\"single\","
			     "\"audioUrl\":\"/media/t3\",\"coverUrl\":null}]");
}

TEST_F(ServerTest, QueueAndHistoryRefuseABadLimit)
{
	loadTracks(player, 3);
	for (const char *route : {"/api/queue", "/api/history"}) {
		for (const char *limit :
		     {"-1", "0", "101", "1000", "abc", "", "1.5", "2x", "%2D1", "99999999999999999999"}) {
			const std::string target = std::string(route) + "?limit=" + limit;
			auto res = client->Get(target);
			ASSERT_TRUE(res) << target;
			EXPECT_EQ(res->status, 400) << target;
			EXPECT_NE(res->body.find("\"error\""), std::string::npos) << target;
		}
	}
}

TEST_F(ServerTest, QueueOfAnEmptyPlayerIsAnEmptyArray)
{
	for (const char *target : {"/api/queue", "/api/history"}) {
		auto res = client->Get(target);
		ASSERT_TRUE(res);
		EXPECT_EQ(res->status, 200);
		EXPECT_EQ(res->body, "[]");
	}
}
