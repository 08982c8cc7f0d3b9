/*
 * Turns what is known of a track's loudness into one playback gain. In album mode chooseGain first
 * asks albumGain and falls back to trackGain when that declines; the result is then lowered if the
 * peak would pass the ceiling. Both helpers return their peak through a reference beside the gain,
 * with minus infinity standing for an unknown peak.
 */
#include "loudness_gain.h"

#include <algorithm>
#include <cmath>
#include <limits>

LoudnessMode parseLoudnessMode(const std::string &text)
{
	if (text == "track")
		return LoudnessMode::Track;
	if (text == "album")
		return LoudnessMode::Album;
	return LoudnessMode::Off;
}

const char *loudnessModeName(LoudnessMode mode)
{
	switch (mode) {
	case LoudnessMode::Track:
		return "track";
	case LoudnessMode::Album:
		return "album";
	default:
		return "off";
	}
}

const char *gainSourceName(GainSource source)
{
	switch (source) {
	case GainSource::Tags:
		return "tags";
	case GainSource::Measured:
		return "measured";
	default:
		return "default";
	}
}

namespace {

constexpr double kNoPeak = -std::numeric_limits<double>::infinity();

double linearToDb(double linear)
{
	return linear > 0.0 ? 20.0 * std::log10(linear) : kNoPeak;
}

// The track's own gain and the peak it must respect.
ChosenGain trackGain(const LoudnessFacts *f, double &peakDb)
{
	ChosenGain g;
	peakDb = kNoPeak;
	if (f && f->tags.hasTrackGain) {
		g.db = f->tags.trackGainDb;
		g.source = GainSource::Tags;
		// A tagged gain without a tagged peak borrows the measured one, so the ceiling can still
		// apply.
		peakDb = f->tags.hasTrackPeak ? linearToDb(f->tags.trackPeak)
					      : (f->measured ? f->measure.peakDb : kNoPeak);
	} else if (f && f->measured) {
		g.source = GainSource::Measured;
		// A loudness that is not finite gets 0 dB, as the subtraction would give no usable gain.
		// Otherwise -10 LUFS gives -18 + 10 = -8 dB.
		g.db = std::isfinite(f->measure.lufs) ? kLoudnessTargetLufs - f->measure.lufs : 0.0;
		peakDb = f->measure.peakDb;
	} else {
		g.db = kUnmeasuredGainDb;
	}
	return g;
}

bool albumGain(const LoudnessFacts *f, const std::vector<const LoudnessFacts *> &album, ChosenGain &g, double &peakDb)
{
	if (!f || album.empty())
		return false;
	const bool allTagged = std::all_of(album.begin(), album.end(),
					   [](const LoudnessFacts *a) { return a && a->tags.hasAlbumGain; });
	if (allTagged) {
		// The gain comes from this track's own tag, while the peak below is the highest in the
		// album. The all_of check covers f only because the album includes it.
		g.db = f->tags.albumGainDb;
		g.source = GainSource::Tags;
		g.album = true;
		peakDb = kNoPeak;
		for (const LoudnessFacts *a : album) {
			const double p = a->tags.hasAlbumPeak   ? linearToDb(a->tags.albumPeak)
					 : a->tags.hasTrackPeak ? linearToDb(a->tags.trackPeak)
					 : a->measured          ? a->measure.peakDb
								: kNoPeak;
			peakDb = std::max(peakDb, p);
		}
		return true;
	}
	const bool allMeasured =
		std::all_of(album.begin(), album.end(), [](const LoudnessFacts *a) { return a && a->measured; });
	if (!allMeasured)
		return false;
	double energy = 0.0, seconds = 0.0;
	peakDb = kNoPeak;
	for (const LoudnessFacts *a : album) {
		peakDb = std::max(peakDb, a->measure.peakDb);
		// Skipped tracks stay out of the mean, but their peak has already counted.
		if (!std::isfinite(a->measure.lufs) || a->measure.seconds <= 0.0)
			continue;
		energy += a->measure.seconds * std::pow(10.0, a->measure.lufs / 10.0);
		seconds += a->measure.seconds;
	}
	g.source = GainSource::Measured;
	g.album = true;
	// 100 s at -10 LUFS and 300 s at -20 give (10 + 3) / 400 = 0.0325, or -14.88 LUFS, so the gain
	// is -3.12 dB.
	g.db = seconds > 0.0 ? kLoudnessTargetLufs - 10.0 * std::log10(energy / seconds) : 0.0;
	return true;
}

} // namespace

ChosenGain chooseGain(LoudnessMode mode, const LoudnessFacts *track, const std::vector<const LoudnessFacts *> &album)
{
	if (mode == LoudnessMode::Off)
		return ChosenGain{};
	double peakDb = kNoPeak;
	ChosenGain g;
	if (mode != LoudnessMode::Album || !albumGain(track, album, g, peakDb))
		g = trackGain(track, peakDb);
	// With a peak of 0.5 dB, a gain of +2 dB drops to -1 - 0.5 = -1.5 dB.
	if (std::isfinite(peakDb) && g.db > kTruePeakCeilingDb - peakDb) {
		g.db = kTruePeakCeilingDb - peakDb;
		g.limited = true;
	}
	return g;
}
