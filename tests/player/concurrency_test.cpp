#include "support/tracks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// A snapshot taken while another thread runs commands shows the old track with its old clock or the
// new track with a fresh clock, never a mix.
TEST(Concurrency, SnapshotsNeverShowHalfACommand)
{
	const int n = 7;
	MusicServer player;
	player.setShuffle(false);
	loadTracks(player, n);
	player.play();

	std::atomic<bool> done{false};
	std::thread writer([&] {
		int index = 0;
		for (int k = 0; !done && k < 10000000; k++) {
			player.next();
			index = (index + 1) % n;
			player.setProgress(index * 10 + 5, 100);
			if (k % 97 == 0) {
				player.setShuffle(false); // a rebuild keeps the current track
				player.pause();
				player.play();
			}
		}
	});

	int checked = 0;
	for (; checked < 50000; checked++) {
		const StateSnapshot s = player.snapshot();
		EXPECT_TRUE(s.hasTrack);
		EXPECT_EQ(s.track.id, "t" + std::to_string(s.index));
		EXPECT_TRUE(s.position == 0 || s.position == s.index * 10 + 5) << s.index << " " << s.position;
		EXPECT_TRUE(s.duration == 0 || s.duration == 100);
		EXPECT_FALSE(s.playing && s.stopped);
		const std::string json = player.stateJson();
		EXPECT_EQ(json.back(), '}');
		if (::testing::Test::HasFailure())
			break;
	}
	done = true;
	writer.join();
}
