#pragma once

#include "open_file.h"

#include <string>

// The loudness a file's tags declare, as gains to ReplayGain 2.0's reference (-18 LUFS) and peaks
// (linear, 1.0 = full scale).
struct LoudnessTags
{
	bool hasTrackGain = false, hasTrackPeak = false, hasAlbumGain = false, hasAlbumPeak = false;
	double trackGainDb = 0.0, trackPeak = 0.0, albumGainDb = 0.0, albumPeak = 0.0;

	bool operator==(const LoudnessTags &o) const;
};

// REPLAYGAIN_{TRACK,ALBUM}_{GAIN,PEAK} from ID3v2 TXXX frames and APE items (MP3, AAC, WAV), Vorbis
// comments (FLAC, Ogg) and iTunes freeform atoms (M4A); R128_{TRACK,ALBUM}_GAIN in Opus, Q7.8 dB to
// -23 LUFS of the decoded signal. FFmpeg applies the Opus header's output gain while decoding, so the
// R128 gain is the whole difference left to the target: theirs + 5 dB. Nothing for a file without them;
// never throws. The extension (".mp3", ... lower case) names the tag kind.
LoudnessTags readLoudnessTags(const OpenedFile &file, const std::string &extension);

// Gains further from zero than this are taken for damaged tags (a real track needs a fraction of it), as
// are peaks above this (linear: +20 dBFS); both are ignored, as if the tag were not there.
constexpr double kMaxTagGainDb = 24.0;
constexpr double kMaxTagPeak = 10.0;

// A tag's number: "-6.54 dB", "+1.2", "0.988". False when it does not start with one.
bool parseGainText(const std::string &text, double &value);
