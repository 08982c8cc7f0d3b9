#pragma once

#include "loudness.h"
#include "loudness_tags.h"

#include <string>
#include <vector>

// "loudness": off (the audio passes untouched), even per track, or even per album.
enum class LoudnessMode
{
	Off,
	Track,
	Album
};
LoudnessMode parseLoudnessMode(const std::string &text); // anything unknown is Off
const char *loudnessModeName(LoudnessMode mode);

// ReplayGain 2.0's reference, and the ceiling no true peak may pass.
constexpr double kLoudnessTargetLufs = -18.0;
constexpr double kTruePeakCeilingDb = -1.0;
// A track not measured yet plays 6 dB down: commercial masters mostly sit between -14 and -8 LUFS, so this
// brings a typical one near the target without boosting anything whose peaks are not known yet; a loud
// master stays below full scale, a quiet one is only quieter for the moment its measurement takes.
constexpr double kUnmeasuredGainDb = -6.0;

// Everything known of one file's loudness.
struct LoudnessFacts
{
	LoudnessTags tags;
	bool measured = false;
	LoudnessMeasure measure;
	// Nothing to measure: its tags give a track gain and peak.
	bool tagsSuffice() const { return tags.hasTrackGain && tags.hasTrackPeak; }
};

enum class GainSource
{
	Default,  // not known yet
	Tags,     // ReplayGain or R128 tags
	Measured, // measured here
};
const char *gainSourceName(GainSource source);

struct ChosenGain
{
	double db = 0.0;
	GainSource source = GainSource::Default;
	bool album = false;   // the album's gain
	bool limited = false; // lowered to keep the true peak at the ceiling
};

// The gain for a track: in album mode the album's when every track of its folder has an album gain tag
// (or every one was measured: then the album's loudness is their duration-weighted power mean), else the
// track's own; from tags before measurements. Always lowered so the track's (or album's) peak stays at or
// under the ceiling. `track` may be null (nothing known); `album` holds the folder's tracks, itself
// included, and may contain nulls.
ChosenGain chooseGain(LoudnessMode mode, const LoudnessFacts *track, const std::vector<const LoudnessFacts *> &album);
