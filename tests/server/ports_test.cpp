#include "support/fixtures.h"
#include "support/sockets.h"
#include "support/tracks.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <iphlpapi.h>
#else
#include <ifaddrs.h>
#endif

#include <memory>
#include <vector>

using fixtures::canConnect;
using fixtures::HeldPort;

namespace {

const char *const kNoOverlay = "/nonexistent-overlay";

std::vector<std::string> otherIpv4Addresses()
{
	std::vector<std::string> out{"127.0.0.2"};
#ifdef _WIN32
	ULONG size = 16384;
	std::vector<char> buffer(size);
	auto *adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data());
	if (GetAdaptersAddresses(AF_INET, 0, nullptr, adapters, &size) != NO_ERROR)
		return out;
	for (auto *a = adapters; a; a = a->Next) {
		for (auto *u = a->FirstUnicastAddress; u; u = u->Next) {
			char text[INET_ADDRSTRLEN];
			inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(u->Address.lpSockaddr)->sin_addr, text,
				  sizeof text);
			if (std::string(text) != "127.0.0.1")
				out.push_back(text);
		}
	}
	return out;
#else
	ifaddrs *list = nullptr;
	if (getifaddrs(&list) != 0)
		return out;
	for (ifaddrs *a = list; a; a = a->ifa_next) {
		// An interface may have no address at all, so the null check has to come before the family
		// is read.
		if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
			continue;
		char text[INET_ADDRSTRLEN];
		inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof text);
		if (std::string(text) != "127.0.0.1")
			out.push_back(text);
	}
	freeifaddrs(list);
	return out;
#endif
}

} // namespace

TEST(Ports, StartPortNotPositiveMeansDefault)
{
	// The player is destroyed at the end of each round, which frees the port for the next one.
	for (int start : {0, -5}) {
		MusicServer player;
		ASSERT_TRUE(player.startServer(kNoOverlay, start));
		EXPECT_EQ(player.port(), 18787);
		EXPECT_EQ(player.baseUrl(), "http://127.0.0.1:18787");
	}
}

TEST(Ports, TakenPortsAreSkipped)
{
	HeldPort held(18787);
	ASSERT_TRUE(held.ok());
	MusicServer first;
	ASSERT_TRUE(first.startServer(kNoOverlay, 18787));
	EXPECT_EQ(first.port(), 18788);
	EXPECT_EQ(first.baseUrl(), "http://127.0.0.1:18788");
	MusicServer second; // a server of ours is as much in the way as any other listener
	ASSERT_TRUE(second.startServer(kNoOverlay, 18787));
	EXPECT_EQ(second.port(), 18789);
}

TEST(Ports, AllThirtyTaken)
{
	std::vector<std::unique_ptr<HeldPort>> held;
	// 18787 to 18816 are 30 ports, so the start finds none free and 18817 is not tried.
	for (int p = 18787; p <= 18816; p++) {
		held.push_back(std::make_unique<HeldPort>(p));
		ASSERT_TRUE(held.back()->ok()) << p;
	}
	MusicServer player;
	EXPECT_FALSE(player.startServer(kNoOverlay, 18787));
	EXPECT_EQ(player.port(), 0);
	EXPECT_FALSE(player.serverRunning());
	EXPECT_FALSE(canConnect(18817)) << "port 18817 is outside the range";
	held.clear();
	ASSERT_TRUE(player.startServer(kNoOverlay, 18787)) << "a failed start leaves nothing bound";
	EXPECT_EQ(player.port(), 18787);
}

TEST(Ports, StopReleasesThePort)
{
	MusicServer player;
	ASSERT_TRUE(player.startServer(kNoOverlay, 18787));
	EXPECT_TRUE(canConnect(18787));
	player.stopServer();
	EXPECT_EQ(player.port(), 0);
	EXPECT_FALSE(player.serverRunning());
	EXPECT_FALSE(canConnect(18787));
	player.stopServer(); // twice is the same as once
	EXPECT_EQ(player.port(), 0);
	HeldPort again(18787);
	EXPECT_TRUE(again.ok());
}

TEST(Ports, RestartRebindsTheSamePort)
{
	MusicServer player;
	ASSERT_TRUE(player.startServer(kNoOverlay, 18787));
	// The second start comes without a stop; had the first listener stayed open, the server would
	// have moved on to 18788.
	ASSERT_TRUE(player.startServer(kNoOverlay, 18787));
	EXPECT_EQ(player.port(), 18787);
	EXPECT_TRUE(canConnect(18787));
}

TEST(Ports, OnlyLoopbackListens)
{
	MusicServer player;
	ASSERT_TRUE(player.startServer(kNoOverlay, 18787));
	for (const std::string &addr : otherIpv4Addresses())
		EXPECT_FALSE(canConnect(player.port(), addr.c_str())) << addr;
	EXPECT_TRUE(canConnect(player.port()));
}

// A source created and destroyed at once must not hang in stopServer.
TEST(Ports, CreateThenDestroyInATightLoop)
{
	// The destructor alone has to end the server here; the second loop also covers a stop followed
	// by a new start.
	for (int i = 0; i < 200; i++) {
		MusicServer player;
		ASSERT_TRUE(player.startServer(kNoOverlay, 18787));
	}
	for (int i = 0; i < 50; i++) {
		MusicServer player;
		ASSERT_TRUE(player.startServer(kNoOverlay, 18787));
		player.stopServer();
		ASSERT_TRUE(player.startServer(kNoOverlay, 18787));
	}
	EXPECT_FALSE(canConnect(18787));
}
