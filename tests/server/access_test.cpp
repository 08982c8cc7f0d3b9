// Who may use the server: processes of our own user, browsing this server's own pages.

#include "server_fixture.h"
#include "support/sockets.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "support/another_user.h"

namespace {

// The status line a request gets when sent by a process running as another user.
std::string statusAsAnotherUser(int port, const std::string &request)
{
	// The request is sent inside the lambda, because the connection itself has to belong to the
	// other user. If the answer has no line break, find gives npos and the whole answer is
	// returned, so an empty answer fails the comparison with the 403 line.
	return fixtures::asAnotherUser([&] {
		const std::string answer = fixtures::rawRequest(port, request);
		return answer.substr(0, answer.find("\r\n"));
	});
}

} // namespace

TEST_F(ServerTest, ProcessesOfAnotherUserAreRefused)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "acting as another user needs root";
	fixtures::writeText(root / "secret.mp3", "the streamer's own file");
	Track t;
	t.id = "S";
	t.path = fixtures::u8(root / "secret.mp3");
	std::string message;
	installLibrary(player, {t}, message);
	// The Host header names the server's own address and port, so a foreign host cannot be what
	// gets these requests refused.
	const std::string host = "Host: 127.0.0.1:" + std::to_string(player.port()) + "\r\n";
	for (const char *target : {"/media/S", "/api/state", "/overlay/"})
		EXPECT_EQ(statusAsAnotherUser(player.port(),
					      std::string("GET ") + target + " HTTP/1.1\r\n" + host + "\r\n"),
			  "HTTP/1.1 403 Forbidden")
			<< target;
	// The body is exactly 17 bytes long, as Content-Length says, so the request is complete and a
	// 403 is not about its form.
	EXPECT_EQ(statusAsAnotherUser(player.port(), "POST /api/control HTTP/1.1\r\n" + host +
							     "Content-Length: 17\r\n\r\n{\"cmd\":\"restart\"}"),
		  "HTTP/1.1 403 Forbidden");
	// A restart that ran would leave the player playing, so still being stopped shows that the
	// refusal came before the command.
	EXPECT_EQ(player.snapshot().index, 0);
	EXPECT_TRUE(player.snapshot().stopped) << "the refused command did not run";
	// Our own processes still get in.
	EXPECT_EQ(client->Get("/media/S")->status, 200);
}
#endif

TEST_F(ServerTest, CrossSiteBrowserRequestsAreRefusedOnEveryRoute)
{
	fixtures::writeText(root / "a.mp3", "audio");
	Track t;
	t.id = "A";
	t.path = fixtures::u8(root / "a.mp3");
	// The audio file doubles as the cover, which gives /cover/A a file to serve.
	t.coverPath = fixtures::u8(root / "a.mp3");
	std::string message;
	installLibrary(player, {t}, message);
	for (const char *target : {"/media/A", "/cover/A", "/api/state", "/overlay/", "/overlay/app.js", "/"}) {
		for (const char *site : {"cross-site", "same-origin", "same-site", "none"}) {
			auto res = client->Get(target, {{"Sec-Fetch-Site", site}});
			ASSERT_TRUE(res) << target;
			if (std::string(site) == "cross-site")
				EXPECT_EQ(res->status, 403) << target << " " << site;
			else
				EXPECT_NE(res->status, 403) << target << " " << site;
		}
	}
	auto res = client->Post("/api/control", {{"Sec-Fetch-Site", "cross-site"}}, "{\"cmd\":\"play\"}",
				"application/json");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 403);
	EXPECT_FALSE(player.snapshot().playing);
}

TEST_F(ServerTest, ANulInThePathIsRefused)
{
	// %00 decodes to a NUL byte. The first target ends in .png only after it, so the Content-Type
	// check would catch a type chosen from the text behind the NUL.
	for (const char *target : {"/overlay/index.html%00.png", "/media/A%00B", "/overlay/%00"}) {
		auto res = client->Get(target);
		ASSERT_TRUE(res) << target;
		EXPECT_EQ(res->status, 400) << target;
		EXPECT_NE(res->get_header_value("Content-Type"), "image/png") << target;
	}
}
