#pragma once

#include "player/track_path.h"
#include "support/fixtures.h"
#include "support/library_reads.h"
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

	// Puts these files (relative to root) in the player's library, in this order (shuffle off), each with
	// its folder's cover as a scan would find it.
	void loadFiles(const std::vector<std::string> &relative)
	{
		std::vector<Track> tracks;
		for (const std::string &r : relative) {
			Track t;
			t.path = fixtures::u8(root / r);
			t.id = encodeTrackId(t.path);
			t.coverPath = findCover(fixtures::u8((root / r).parent_path()));
			tracks.push_back(t);
		}
		std::string message;
		player.setShuffle(false);
		installLibrary(player, tracks, message);
	}

	fixtures::TempDir root;
	std::filesystem::path overlay;
	MusicServer player;
	std::unique_ptr<httplib::Client> client;
};
