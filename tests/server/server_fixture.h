#pragma once

#include "support/fixtures.h"
#include "support/tracks.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <memory>

// A running server on a player, with an overlay folder of its own, and a client that speaks to it.
class ServerTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		overlay = root / "overlay";
		fixtures::writeText(overlay / "index.html", "<!doctype html><title>overlay</title>");
		fixtures::writeText(overlay / "app.js", "console.log(1);");
		ASSERT_TRUE(player.startServer(fixtures::u8(overlay), 18787));
		client = std::make_unique<httplib::Client>("127.0.0.1", player.port());
	}

	fixtures::TempDir root;
	std::filesystem::path overlay;
	MusicServer player;
	std::unique_ptr<httplib::Client> client;
};
