#include "audio/track_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;

// Stereo frames numbered from `first` (left = value, right = -value), so every output frame tells which
// input frame it came from.
struct Block
{
	std::vector<float> left, right;
	Block(float first, size_t frames, float step = 1.0f)
	{
		for (size_t i = 0; i < frames; i++) {
			left.push_back(first + step * static_cast<float>(i));
			right.push_back(-left.back());
		}
	}
	void pushTo(TrackMixer &mixer, size_t deck, int64_t endMs = -1) const
	{
		const float *planes[2] = {left.data(), right.data()};
		mixer.push(deck, planes, left.size(), endMs);
	}
};

std::vector<float> pull(TrackMixer &mixer, size_t frames, std::vector<float> *right = nullptr, uint64_t atNs = 0)
{
	std::vector<float> l(frames), r(frames);
	float *planes[2] = {l.data(), r.data()};
	const size_t n = mixer.pull(planes, frames, atNs);
	l.resize(n);
	r.resize(n);
	if (right)
		*right = r;
	return l;
}

// A stereo mixer at 48 kHz.
struct Stereo : TrackMixer
{
	Stereo() { configure(2, kRate); }
};

} // namespace

// Gapless: every sample of the old track, then every sample of the new, nothing between; and a stream
// that has nothing yet says so instead of inventing silence. Where the two sides do not meet (a decoder
// that cut a file's end short) the last 2 ms blend into the first instead of jumping.
TEST(TrackMixer, GaplessKeepsEverySampleInOrder)
{
	for (const bool meet : {true, false}) {
		SCOPED_TRACE(meet ? "the tracks meet" : "the tracks jump");
		Stereo mixer;
		mixer.start(0, 0);
		const Block a1(0.0001f, 1000, 0.0001f), a2(0.1001f, 500, 0.0001f); // the old track, 1500 frames
		const Block b1(meet ? 0.1501f : 0.9f, 300, 0.0001f), b2(b1.left.back() + 0.0001f, 200, 0.0001f);
		a1.pushTo(mixer, 0);
		mixer.hold(1);
		b1.pushTo(mixer, 1); // the held start of the next
		mixer.follow(1, 0);
		// Its child goes on from where it paused, before the old one has ended.
		b2.pushTo(mixer, 1);

		std::vector<float> all = pull(mixer, 600);
		EXPECT_EQ(all.size(), 600u);
		std::vector<float> waiting = pull(mixer, 2000);
		EXPECT_EQ(waiting.size(), 400u - 96u) << "the old track's rest but its last 2 ms, then a wait";
		a2.pushTo(mixer, 0);
		mixer.ended(0);
		std::vector<float> right;
		std::vector<float> rest = pull(mixer, 5000, &right);
		all.insert(all.end(), waiting.begin(), waiting.end());
		all.insert(all.end(), rest.begin(), rest.end());
		EXPECT_EQ(right.back(), -b2.left.back());

		std::vector<float> expected = a1.left;
		expected.insert(expected.end(), a2.left.begin(), a2.left.end());
		expected.insert(expected.end(), b1.left.begin(), b1.left.end());
		expected.insert(expected.end(), b2.left.begin(), b2.left.end());
		if (meet) {
			EXPECT_EQ(all, expected);
		} else {
			ASSERT_EQ(all.size(), expected.size() - 96);
			EXPECT_TRUE(std::equal(all.begin(), all.begin() + 1500 - 96, expected.begin()));
			EXPECT_TRUE(std::equal(all.begin() + 1500, all.end(), expected.begin() + 1500 + 96));
			for (size_t i = 1500 - 96; i < 1500; i++)
				ASSERT_LT(std::fabs(all[i] - all[i - 1]), 0.02f) << "no jump: " << i;
		}
		EXPECT_FALSE(mixer.heard(0));
		EXPECT_TRUE(mixer.heard(1));
		EXPECT_EQ(mixer.lead(), 1);
	}
}

// A crossfade: both tracks over the fade, at gains whose squares sum to one, the new one rising and
// the old one falling; then the new one alone, the old deck done with.
TEST(TrackMixer, CrossfadeMixesAtEqualPower)
{
	Stereo mixer;
	mixer.start(0, 0);
	mixer.hold(1);
	const size_t fade = 4800;
	Block(1.0f, 8000, 0.0f).pushTo(mixer, 0); // constant 1.0: the old track's gain is what comes out
	Block(0.0f, fade, 0.0f).pushTo(mixer, 1); // silent: only the old one's curve
	mixer.follow(1, fade);
	std::vector<float> oldCurve = pull(mixer, fade);
	ASSERT_EQ(oldCurve.size(), fade);

	Stereo other;
	other.start(0, 0);
	other.hold(1);
	Block(0.0f, fade, 0.0f).pushTo(other, 0);
	Block(1.0f, fade + 500, 0.0f).pushTo(other, 1); // now the old one silent: the new one's curve
	other.follow(1, fade);
	std::vector<float> newCurve = pull(other, fade);
	ASSERT_EQ(newCurve.size(), fade);
	for (size_t i = 0; i < fade; i += 97) {
		const float a = oldCurve[i], b = newCurve[i];
		EXPECT_NEAR(a * a + b * b, 1.0f, 1e-4) << i;
	}
	EXPECT_LT(newCurve.front(), 0.01f);
	EXPECT_GT(newCurve.back(), 0.999f);
	EXPECT_LT(oldCurve.back(), 0.01f);
	for (size_t i = 1; i < fade; i++)
		ASSERT_GE(newCurve[i], newCurve[i - 1]);
	std::vector<float> after = pull(other, 1000);
	EXPECT_EQ(after.size(), 500u);
	EXPECT_EQ(after.front(), 1.0f);
	EXPECT_FALSE(other.heard(0));
	Block(5.0f, 100, 0.0f).pushTo(other, 0);
	EXPECT_EQ(other.held(0), 0u) << "a deck done with keeps nothing";
}

// A start (a new file or a seek in the heard deck) fades what was waiting out over 10 ms, then the new
// sound; it leaves the held next track alone. A deck not in use keeps nothing.
TEST(TrackMixer, StartFadesTheOldSoundAndKeepsTheHeldTrack)
{
	Stereo mixer;
	Block(1.0f, 100, 0.0f).pushTo(mixer, 0);
	EXPECT_EQ(mixer.held(0), 0u) << "not in use";
	mixer.start(0, 0);
	mixer.hold(1);
	Block(1.0f, 4800, 0.0f).pushTo(mixer, 0);
	Block(7.0f, 300, 0.0f).pushTo(mixer, 1);
	mixer.start(0, 0);
	Block(2.0f, 100, 0.0f).pushTo(mixer, 0);
	std::vector<float> out = pull(mixer, 10000);
	ASSERT_EQ(out.size(), 480u + 100u);
	EXPECT_LT(out[0], 1.0f);
	for (size_t i = 1; i < 480; i++)
		ASSERT_LT(out[i], out[i - 1]);
	EXPECT_LT(out[479], 0.01f);
	EXPECT_EQ(out[480], 2.0f);
	EXPECT_EQ(mixer.held(1), 300u);

	// A start of the other deck while one is heard: the heard one's rest fades out under the new sound,
	// which is heard at once.
	Block(3.0f, 1000, 0.0f).pushTo(mixer, 0);
	mixer.start(1, 0);
	Block(3.0f, 1000, 0.0f).pushTo(mixer, 0);
	Block(9.0f, 200, 0.0f).pushTo(mixer, 1);
	out = pull(mixer, 10000);
	ASSERT_EQ(out.size(), 480u);
	for (size_t i = 0; i < 200; i++)
		ASSERT_GT(out[i], 9.0f) << "the new sound, with the old one's faded rest under it: " << i;
	for (size_t i = 1; i < 200; i++)
		ASSERT_LT(out[i], out[i - 1]) << i;
	for (size_t i = 201; i < 480; i++)
		ASSERT_LT(out[i], out[i - 1]) << "the rest of the fade alone: " << i;
	EXPECT_FALSE(mixer.heard(0));
	EXPECT_EQ(mixer.lead(), 1);
}

// Each deck has its own gain: a jump applies from the next sample, a change while sound flows ramps.
TEST(TrackMixer, GainsPerDeck)
{
	Stereo mixer;
	mixer.start(0, 0);
	mixer.setGain(0, 0.5f, true);
	Block(1.0f, 2000, 0.0f).pushTo(mixer, 0);
	EXPECT_EQ(pull(mixer, 100).back(), 0.5f);
	mixer.setGain(0, 1.0f, false);
	std::vector<float> ramp = pull(mixer, 1900);
	EXPECT_GT(ramp[10], 0.5f);
	EXPECT_LT(ramp[10], 0.6f);
	EXPECT_EQ(ramp.back(), 1.0f);
	mixer.hold(1);
	mixer.setGain(1, 0.25f, true);
	Block(1.0f, 10, 0.0f).pushTo(mixer, 1);
	mixer.follow(1, 0);
	mixer.ended(0);
	EXPECT_EQ(pull(mixer, 10).front(), 0.25f) << "the new track starts at its own gain";
}

// Where the sound is: the position of a deck's newest frame less what waits and what has been pulled
// but is not heard yet; the old sound that fades out after a seek is no part of it, and what the child
// still delivers from before the seek is not kept.
TEST(TrackMixer, TellsThePositionHeard)
{
	Stereo mixer;
	mixer.start(0, 0);
	Block(1.0f, 4800, 0.0f).pushTo(mixer, 0, 100); // 100 ms of the file
	Block(1.0f, 4800, 0.0f).pushTo(mixer, 0, 200);
	const uint64_t t0 = 5000000000ull;
	EXPECT_EQ(mixer.moment(t0).deck[0].heardMs, 0) << "nothing heard yet";
	pull(mixer, 2400, nullptr, t0); // heard from t0 to t0 + 50 ms
	EXPECT_EQ(mixer.moment(t0).deck[0].heardMs, 0);
	EXPECT_EQ(mixer.moment(t0 + 20000000).deck[0].heardMs, 20);
	EXPECT_EQ(mixer.moment(t0 + 50000000).deck[0].heardMs, 50);
	EXPECT_EQ(mixer.moment(t0 + 90000000).deck[0].heardMs, 50) << "past what was pulled: the next frame";

	// A seek to 60 s: what the child still sends from around 0.2 s is dropped; the new sound counts
	// from 60 s, and the faded rest of the old before it does not.
	mixer.start(0, 60000);
	Block(5.0f, 4800, 0.0f).pushTo(mixer, 0, 300);
	EXPECT_EQ(mixer.moment(t0).deck[0].held, 480u) << "only the faded rest of the old sound";
	Block(2.0f, 4800, 0.0f).pushTo(mixer, 0, 60050); // the packet the seek landed on
	EXPECT_EQ(mixer.moment(t0 + 100000000).deck[0].heardMs, 59950);
	std::vector<float> out = pull(mixer, 480 + 2400, nullptr, t0 + 100000000);
	EXPECT_LT(out[479], 0.01f);
	EXPECT_EQ(out[480], 2.0f) << "the old position's sound never comes after the seek";
	EXPECT_EQ(mixer.moment(t0 + 100000000 + 60000000).deck[0].heardMs, 59950 + 50);
}

// A follow's ticket is reached when the follower's first frame goes out, at the moment it is heard; a
// lead that ends with nothing to follow says when its last frame is heard.
TEST(TrackMixer, SaysWhenAFollowerAndAnEndAreHeard)
{
	Stereo mixer;
	mixer.start(0, 0);
	Block(1.0f, 1000, 0.0f).pushTo(mixer, 0);
	mixer.hold(1);
	Block(1.0f, 1000, 0.0f).pushTo(mixer, 1, 21); // the two meet: no blend
	const uint64_t ticket = mixer.follow(1, 0);
	EXPECT_NE(ticket, 0u);
	const uint64_t t0 = 1000000000ull;
	pull(mixer, 500, nullptr, t0);
	TrackMixer::Moment m = mixer.moment(t0);
	EXPECT_LT(m.joined, ticket);
	EXPECT_FALSE(m.untilKnown) << "the lead has not ended";
	mixer.ended(0);
	m = mixer.moment(t0);
	EXPECT_TRUE(m.untilKnown);
	EXPECT_EQ(m.untilNext, 500u);
	std::vector<float> out = pull(mixer, 1024, nullptr, t0 + 10416666);
	ASSERT_EQ(out.size(), 1024u);
	m = mixer.moment(t0);
	EXPECT_EQ(m.joined, ticket);
	EXPECT_EQ(m.joinNs, t0 + 10416666 + 10416666) << "500 frames into the pull";
	EXPECT_EQ(m.lead, 1);
	EXPECT_EQ(m.doneNs, 0u);
	mixer.ended(1);
	out = pull(mixer, 1024, nullptr, t0 + 50000000);
	EXPECT_EQ(out.size(), 476u);
	EXPECT_EQ(mixer.moment(t0).doneNs, t0 + 50000000 + 9916666);
}

// A crossfade always ends in sound: one due after the lead has ended starts at once, a follower whose
// sound is late leaves the lead going where the fade stands, and a follower shorter than the fade hands
// on with the lead's rest fading out under it.
TEST(TrackMixer, CrossfadesThatGoWrongStillSound)
{
	{
		SCOPED_TRACE("the lead ends before the fade was due");
		Stereo mixer;
		mixer.start(0, 0);
		Block(1.0f, 2400, 0.0f).pushTo(mixer, 0);
		mixer.ended(0);
		mixer.hold(1);
		Block(1.0f, 9600, 0.0f).pushTo(mixer, 1);
		const uint64_t ticket = mixer.follow(1, 4800, 12000); // the fade was to start 250 ms from now
		EXPECT_EQ(pull(mixer, 2400).size(), 2400u);
		std::vector<float> out = pull(mixer, 4800);
		ASSERT_EQ(out.size(), 4800u) << "the follower goes on at once";
		EXPECT_EQ(mixer.moment(0).joined, ticket);
		EXPECT_GT(out.back(), 0.99f);
	}
	{
		SCOPED_TRACE("the follower's sound is late");
		Stereo mixer;
		mixer.start(0, 0);
		Block(1.0f, 9600, 0.0f).pushTo(mixer, 0);
		mixer.hold(1);
		Block(1.0f, 480, 0.0f).pushTo(mixer, 1);
		mixer.follow(1, 4800);
		std::vector<float> out = pull(mixer, 2400);
		ASSERT_EQ(out.size(), 2400u) << "the lead alone while the follower has nothing";
		EXPECT_LT(out[480], out[479]) << "the follower's part is missing";
		EXPECT_GT(out[480], 0.9f);
		EXPECT_NEAR(out[2399], out[480], 1e-6) << "held where the fade stands";
		Block(1.0f, 4800, 0.0f).pushTo(mixer, 1);
		EXPECT_EQ(pull(mixer, 4800).size(), 4800u);
	}
	{
		SCOPED_TRACE("the follower is shorter than the fade");
		Stereo mixer;
		mixer.start(0, 0);
		Block(1.0f, 9600, 0.0f).pushTo(mixer, 0);
		mixer.hold(1);
		Block(1.0f, 240, 0.0f).pushTo(mixer, 1);
		mixer.ended(1);
		mixer.follow(1, 4800);
		std::vector<float> out = pull(mixer, 4800);
		ASSERT_EQ(out.size(), 240u + 480u) << "the follower, with the lead's rest fading out under it";
		EXPECT_EQ(mixer.lead(), 1);
		EXPECT_NE(mixer.moment(0).doneNs, 0u) << "its end is heard: what comes next can come";
	}
}

// A pause is heard at once and loses nothing: what waited is heard when it plays on. A follow withdrawn
// leaves the held start as it was; a deck that held a whole short file stays ended once it follows.
TEST(TrackMixer, PauseAndUnfollowKeepWhatWaits)
{
	Stereo mixer;
	mixer.start(0, 0);
	Block(0.001f, 2000, 0.001f).pushTo(mixer, 0);
	EXPECT_EQ(pull(mixer, 1000).size(), 1000u);
	mixer.setPaused(true);
	EXPECT_EQ(pull(mixer, 1000).size(), 0u);
	bool complete = true;
	EXPECT_EQ(mixer.available(complete), 0u);
	EXPECT_FALSE(mixer.awaited());
	mixer.setPaused(false);
	std::vector<float> out = pull(mixer, 1000);
	ASSERT_EQ(out.size(), 1000u);
	EXPECT_FLOAT_EQ(out.front(), 1.001f) << "on from the frame after the pause";

	mixer.hold(1);
	Block(5.0f, 300, 0.0f).pushTo(mixer, 1);
	mixer.ended(1); // a file shorter than a held start: all of it is in
	mixer.follow(1, 0);
	mixer.unfollow();
	EXPECT_EQ(mixer.held(1), 300u);
	EXPECT_FALSE(mixer.heard(1));
	mixer.follow(1, 0);
	mixer.ended(0);
	EXPECT_EQ(pull(mixer, 1000).size(), 300u);
	EXPECT_TRUE(mixer.moment(0).deck[1].ended) << "its end is known without its child";
	EXPECT_NE(mixer.moment(0).doneNs, 0u);
}

// The end of a track loaded over by the next file in the same deck (nobody held it): the rest of the old
// is heard whole, then the new sound, nothing faded.
TEST(TrackMixer, AStartAfterAnEndKeepsTheRest)
{
	Stereo mixer;
	mixer.start(0, 0);
	Block(1.0f, 300, 0.0f).pushTo(mixer, 0);
	mixer.ended(0);
	mixer.start(0, 0, false);
	Block(2.0f, 100, 0.0f).pushTo(mixer, 0, 2);
	const std::vector<float> out = pull(mixer, 1000);
	ASSERT_EQ(out.size(), 400u);
	EXPECT_EQ(out[299], 1.0f);
	EXPECT_EQ(out[300], 2.0f);
}
