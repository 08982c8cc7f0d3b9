#include "server/server_fixture.h"
#include "support/sockets.h"

TEST_F(ServerTest, RootRedirectsToOverlay)
{
	auto res = client->Get("/");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 302);
	EXPECT_EQ(res->get_header_value("Location"), "/overlay/");
	EXPECT_EQ(res->body, "");
}

TEST_F(ServerTest, OverlayFilesComeFromTheMountPoint)
{
	for (const char *path : {"/overlay/", "/overlay", "/overlay/index.html"}) {
		auto res = client->Get(path);
		ASSERT_TRUE(res) << path;
		EXPECT_EQ(res->status, 200) << path;
		EXPECT_EQ(res->body, "<!doctype html><title>overlay</title>") << path;
		EXPECT_EQ(res->get_header_value("Content-Type").rfind("text/html", 0), 0u) << path;
	}
	auto js = client->Get("/overlay/app.js");
	ASSERT_TRUE(js);
	EXPECT_EQ(js->body, "console.log(1);");
	auto head = client->Head("/overlay/index.html");
	ASSERT_TRUE(head);
	EXPECT_EQ(head->status, 200);
	EXPECT_EQ(head->body, "");
	fixtures::writeText(root / "secret.txt", "secret");
	auto climb = client->Get("/overlay/../secret.txt");
	ASSERT_TRUE(climb);
	EXPECT_EQ(climb->status, 404);
}

TEST_F(ServerTest, MissingOverlayIndex)
{
	std::filesystem::remove(overlay / "index.html");
	auto res = client->Get("/overlay/");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 404);
	EXPECT_EQ(res->body, "overlay missing");
	EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain");
}

TEST_F(ServerTest, UnroutedRequestsAnswerEmpty404)
{
	const struct
	{
		const char *method;
		const char *path;
	} cases[] = {
		{"GET", "/nothing"},     {"GET", "/api/control"}, {"POST", "/api/state"},
		{"GET", "/api/library"}, {"GET", "/media/"},      {"GET", "/media/abc/x"},
		{"GET", "/cover/"},      {"PUT", "/api/control"}, {"POST", "/overlay/"},
	};
	for (const auto &c : cases) {
		httplib::Request req;
		req.method = c.method;
		req.path = c.path;
		auto res = client->send(req);
		ASSERT_TRUE(res) << c.method << " " << c.path;
		EXPECT_EQ(res->status, 404) << c.method << " " << c.path;
		EXPECT_EQ(res->body, "") << c.method << " " << c.path;
	}
}

TEST_F(ServerTest, StateOfANewPlayer)
{
	auto res = client->Get("/api/state");
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
	EXPECT_EQ(res->body, player.stateJson());
	EXPECT_FALSE(res->has_header("Cache-Control"));
}

// Any page in any browser on this machine can reach 127.0.0.1; only requests naming this server as
// their Host, and POSTs from no origin or its own, get through.
TEST_F(ServerTest, ForeignHostsAndOriginsAreRefused)
{
	loadTracks(player, 3);
	const std::string port = std::to_string(player.port());
	const struct
	{
		const char *method;
		std::string host;
		std::string origin; // empty: no Origin header
		int status;
	} cases[] = {
		{"GET", "127.0.0.1:" + port, "", 200},
		{"GET", "localhost:" + port, "", 200},
		{"GET", "evil.example:" + port, "", 403},
		{"GET", "127.0.0.1", "", 403},
		{"GET", "127.0.0.1:1", "", 403},
		{"GET", "127.0.0.1:" + port, "http://evil.example", 200},
		{"POST", "127.0.0.1:" + port, "", 200},
		{"POST", "127.0.0.1:" + port, "http://127.0.0.1:" + port, 200},
		{"POST", "localhost:" + port, "http://localhost:" + port, 200},
		{"POST", "127.0.0.1:" + port, "http://evil.example", 403},
		{"POST", "127.0.0.1:" + port, "null", 403},
		{"POST", "127.0.0.1:" + port, "http://127.0.0.1:1", 403},
		{"POST", "rebound.example:" + port, "http://rebound.example:" + port, 403},
	};
	for (const auto &c : cases) {
		const std::string path = std::string(c.method) == "GET" ? "/api/state" : "/api/control";
		std::string request = std::string(c.method) + " " + path + " HTTP/1.1\r\nHost: " + c.host + "\r\n";
		if (!c.origin.empty())
			request += "Origin: " + c.origin + "\r\n";
		const std::string body = "{\"cmd\":\"next\"}";
		if (std::string(c.method) == "POST")
			request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
		request += "Connection: close\r\n\r\n";
		if (std::string(c.method) == "POST")
			request += body;
		const int indexBefore = player.snapshot().index;
		const std::string answer = fixtures::rawRequest(player.port(), request);
		const std::string expectedLine = "HTTP/1.1 " + std::to_string(c.status);
		EXPECT_EQ(answer.rfind(expectedLine, 0), 0u) << c.method << " " << c.host << " " << c.origin << "\n"
							     << answer;
		if (c.status == 403) {
			EXPECT_NE(answer.find("Content-Type: text/plain"), std::string::npos);
			EXPECT_EQ(player.snapshot().index, indexBefore) << "a refused command must not run";
		}
	}
	const std::string noHost = fixtures::rawRequest(player.port(), "GET /api/state HTTP/1.0\r\n\r\n");
	EXPECT_EQ(noHost.rfind("HTTP/1.1 403", 0), 0u) << noHost;
}

// Whatever a path spells, the overlay route serves files inside the overlay folder or nothing: Windows
// reads "\" as a separator and ":" as a drive, so neither may appear in a name.
TEST_F(ServerTest, OverlayPathsNeverLeaveTheOverlayFolder)
{
	fixtures::writeText(root / "secret.txt", "secret");
	std::filesystem::create_directories(overlay / "sub");
	std::string sevenUp;
	for (int i = 0; i < 7; i++)
		sevenUp += "..%5C";
	for (const std::string &target : std::vector<std::string>{
		     "/overlay/..%5Csecret.txt", "/overlay/" + sevenUp + "etc%5Cpasswd", "/overlay/..\\secret.txt",
		     "/overlay/..\\..\\..\\..\\..\\..\\..\\etc\\passwd", "/overlay/%2e%2e%5csecret.txt",
		     "/overlay/%2e%2e/secret.txt", "/overlay/%2E%2E%2Fsecret.txt", "/overlay/sub/..%2F..%2Fsecret.txt",
		     "/overlay/C:%5CWindows%5Cwin.ini", "/overlay/c:secret.txt", "/overlay/sub", "/overlay/sub/",
		     "/overlay//etc/passwd", "/overlay/./index.html"}) {
		const std::string answer = fixtures::rawRequest(
			player.port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
					       std::to_string(player.port()) + "\r\nConnection: close\r\n\r\n");
		EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << target << "\n" << answer.substr(0, 200);
		EXPECT_EQ(answer.find("secret"), std::string::npos) << target;
		EXPECT_EQ(answer.find("root:"), std::string::npos) << target;
		EXPECT_EQ(answer.find("EXCEPTION_WHAT"), std::string::npos) << target;
	}
}

// A user whose name is not plain ASCII (Jörg) has such a data folder: every overlay file is served.
TEST(OverlayFolder, ANonAsciiFolderServesEveryFile)
{
	fixtures::TempDir dir;
	const auto folder = dir / "Jörg/obs-plugins/vesper-music-view/overlay";
	fixtures::writeText(folder / "index.html", "<!doctype html>");
	fixtures::writeText(folder / "overlay.js", "let a = 1;");
	fixtures::writeText(folder / "overlay.css", "body {}");
	MusicServer player;
	ASSERT_TRUE(player.startServer(fixtures::u8(folder), 18787));
	httplib::Client client("127.0.0.1", player.port());
	const struct
	{
		const char *path;
		const char *body;
		const char *type;
	} files[] = {
		{"/overlay/", "<!doctype html>", "text/html"},
		{"/overlay/index.html", "<!doctype html>", "text/html"},
		{"/overlay/overlay.js", "let a = 1;", "text/javascript"},
		{"/overlay/overlay.css", "body {}", "text/css"},
	};
	for (const auto &f : files) {
		auto res = client.Get(f.path);
		ASSERT_TRUE(res) << f.path;
		EXPECT_EQ(res->status, 200) << f.path;
		EXPECT_EQ(res->body, f.body) << f.path;
		EXPECT_EQ(res->get_header_value("Content-Type"), f.type) << f.path;
	}
}
