// A source's server as a streamer's machine meets it, on Linux and in the Windows libobs under Wine (over
// its sockets): the overlay comes from a data folder whose path is not ASCII, nothing beside that folder
// is served, and processes of another user are refused.

#include "plugin_fixture.h"
#include "support/sockets.h"

namespace {

namespace fs = std::filesystem;

class ServerAccess : public plugintest::PluginTest
{
protected:
	void SetUp() override
	{
		// The module's data copied into a folder named in three scripts, a file beside it.
		const fs::path home = dir / "Dätä 音楽 данные";
		data = home / "data";
		fs::create_directories(home);
		fs::copy(fs::u8path(VESPER_DATA_DIR), data, fs::copy_options::recursive);
		fixtures::writeText(home / "secret.txt", "the streamer's own file");
		plugintest::HostSetup setup;
		setup.dataDir = fixtures::u8(data);
		startHost(setup);
		if (HasFatalFailure())
			return;
		source = createSource(settingsFor({}));
		port = serverPort(source);
		ASSERT_GT(port, 0);
	}

	std::string get(const std::string &target) const
	{
		return fixtures::rawRequest(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
							  std::to_string(port) + "\r\nConnection: close\r\n\r\n");
	}

	static std::string statusLine(const std::string &answer) { return answer.substr(0, answer.find("\r\n")); }

	fixtures::TempDir dir;
	fs::path data;
	obs_source_t *source = nullptr;
	int port = 0;
};

} // namespace

TEST_F(ServerAccess, TheOverlayComesFromAFolderNamedInAnyScript)
{
	const std::string page = get("/overlay/");
	EXPECT_EQ(statusLine(page), "HTTP/1.1 200 OK");
	EXPECT_NE(page.find("overlay.js"), std::string::npos);
	EXPECT_EQ(statusLine(get("/overlay/overlay.css")), "HTTP/1.1 200 OK");
}

TEST_F(ServerAccess, NothingBesideTheDataFolderIsServed)
{
	for (const char *target :
	     {"/overlay/../../secret.txt", "/overlay/..%2f..%2fsecret.txt", "/overlay/%2e%2e/%2e%2e/secret.txt",
	      "/overlay/..\\..\\secret.txt", "/overlay/..%5c..%5csecret.txt", "/overlay/%2e%2e%5c%2e%2e%5csecret.txt",
	      "/overlay/C:%5cWindows%5cwin.ini", "/overlay//etc/passwd"}) {
		const std::string answer = get(target);
		EXPECT_NE(statusLine(answer), "HTTP/1.1 200 OK") << target;
		EXPECT_EQ(answer.find("the streamer's own file"), std::string::npos) << target;
	}
}

// The check asks the system who owns the client's socket: a process of another user (nobody, started by
// the machine's shell) is refused, one of ours is not.
TEST_F(ServerAccess, ProcessesOfAnotherUserAreRefused)
{
	if (fixtures::output("id -u") != "0\n")
		GTEST_SKIP() << "acting as another user needs root";
	const std::string curl = "curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port);
	const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
	for (const char *target : {"/api/state", "/overlay/"}) {
		EXPECT_EQ(fixtures::output(nobody + curl + target), "403") << target;
		EXPECT_EQ(fixtures::output(curl + target), "200") << target;
	}
	EXPECT_EQ(fixtures::output(nobody + curl + "/api/control -d '{\"cmd\":\"next\"}'"), "403");
}
