#include "player/track_mixer.h"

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
	void pushTo(TrackMixer &mixer, size_t deck) const
	{
		const float *planes[2] = {left.data(), right.data()};
		mixer.push(deck, planes, left.size());
	}
};

std::vector<float> pull(TrackMixer &mixer, size_t frames, std::vector<float> *right = nullptr)
{
	std::vector<float> l(frames), r(frames);
	float *planes[2] = {l.data(), r.data()};
	const size_t n = mixer.pull(planes, frames);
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
		mixer.cut(0);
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
	mixer.cut(0);
	mixer.hold(1);
	const size_t fade = 4800;
	Block(1.0f, 8000, 0.0f).pushTo(mixer, 0); // constant 1.0: the old track's gain is what comes out
	Block(0.0f, 10, 0.0f).pushTo(mixer, 1);
	mixer.follow(1, fade);
	EXPECT_EQ(pull(mixer, 100).size(), 10u) << "mixed only as far as both have sound";
	Block(0.0f, fade - 10, 0.0f).pushTo(mixer, 1); // silent: only the old one's curve
	std::vector<float> oldCurve = pull(mixer, fade);
	ASSERT_EQ(oldCurve.size(), fade - 10);

	Stereo other;
	other.cut(0);
	other.hold(1);
	Block(0.0f, fade, 0.0f).pushTo(other, 0);
	Block(1.0f, fade + 500, 0.0f).pushTo(other, 1); // now the old one silent: the new one's curve
	other.follow(1, fade);
	std::vector<float> newCurve = pull(other, fade);
	ASSERT_EQ(newCurve.size(), fade);
	for (size_t i = 10; i < fade; i += 97) {
		const float a = oldCurve[i - 10], b = newCurve[i];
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

// A cut (a new file, a seek, a stop in the heard deck) fades what was waiting out over 10 ms, then the
// new sound; it leaves the held next track alone. A deck not in use keeps nothing.
TEST(TrackMixer, CutFadesTheOldSoundAndKeepsTheHeldTrack)
{
	Stereo mixer;
	Block(1.0f, 100, 0.0f).pushTo(mixer, 0);
	EXPECT_EQ(mixer.held(0), 0u) << "not in use";
	mixer.cut(0);
	mixer.hold(1);
	Block(1.0f, 4800, 0.0f).pushTo(mixer, 0);
	Block(7.0f, 300, 0.0f).pushTo(mixer, 1);
	mixer.cut(0);
	Block(2.0f, 100, 0.0f).pushTo(mixer, 0);
	std::vector<float> out = pull(mixer, 10000);
	ASSERT_EQ(out.size(), 480u + 100u);
	EXPECT_LT(out[0], 1.0f);
	for (size_t i = 1; i < 480; i++)
		ASSERT_LT(out[i], out[i - 1]);
	EXPECT_LT(out[479], 0.01f);
	EXPECT_EQ(out[480], 2.0f);
	EXPECT_EQ(mixer.held(1), 300u);

	// A cut to the other deck while one is heard: the heard one's rest fades, takes no more, and the
	// other follows it.
	Block(3.0f, 1000, 0.0f).pushTo(mixer, 0);
	mixer.cut(1);
	Block(3.0f, 1000, 0.0f).pushTo(mixer, 0);
	Block(9.0f, 200, 0.0f).pushTo(mixer, 1);
	out = pull(mixer, 10000);
	ASSERT_EQ(out.size(), 480u + 200u - 96u) << "the faded rest's last 2 ms blend into the new sound";
	for (size_t i = 1; i < 384; i++)
		ASSERT_LT(out[i], out[i - 1]) << "faded out: " << i;
	for (size_t i = 385; i < 480; i++)
		ASSERT_GT(out[i], out[i - 1]) << "blended into the new sound: " << i;
	EXPECT_EQ(out[480], 9.0f);
	EXPECT_EQ(out.back(), 9.0f);
	EXPECT_FALSE(mixer.heard(0));
}

// Each deck has its own gain: a jump applies from the next sample, a change while sound flows ramps.
TEST(TrackMixer, GainsPerDeck)
{
	Stereo mixer;
	mixer.cut(0);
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
