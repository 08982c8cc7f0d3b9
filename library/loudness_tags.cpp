/*
 * Collects the loudness tags of an open file through TagLib into one LoudnessTags.
 * readLoudnessTags picks the tag containers by the concrete file type and passes them on in order
 * of preference. The take lambdas fill only fields that are still unset, so the first container
 * with a usable value wins, and a value that is malformed or out of range leaves its field open
 * for the next one.
 */
#include "loudness_tags.h"

#include "tag_reader.h"
#include "tag_stream.h"

#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>

bool LoudnessTags::operator==(const LoudnessTags &o) const
{
	return hasTrackGain == o.hasTrackGain && hasTrackPeak == o.hasTrackPeak && hasAlbumGain == o.hasAlbumGain &&
	       hasAlbumPeak == o.hasAlbumPeak && trackGainDb == o.trackGainDb && trackPeak == o.trackPeak &&
	       albumGainDb == o.albumGainDb && albumPeak == o.albumPeak;
}

bool parseGainText(const std::string &text, double &value)
{
	size_t at = 0;
	while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
		at++;
	if (at == text.size())
		return false;
	const char *start = text.c_str() + at;
	char *end = nullptr;
	// strtod stops at the first character it cannot use, so "-6.54 dB" gives -6.54 and the unit is
	// ignored.
	const double parsed = std::strtod(start, &end);
	// strtod also accepts "inf" and "nan", which isfinite turns away. The limit of 100 is a coarse
	// one for gains and peaks alike; fromProperties applies the narrower ones. On failure value is
	// left untouched.
	if (end == start || !std::isfinite(parsed) || std::fabs(parsed) > 100.0)
		return false;
	value = parsed;
	return true;
}

namespace {

// Fills what is still missing from one tag's properties (keys upper case).
void fromProperties(const TagLib::PropertyMap &map, LoudnessTags &tags)
{
	auto take = [&](const char *key, bool &has, double &value, bool peak) {
		if (has)
			return;
		const auto it = map.find(key);
		if (it == map.end() || it->second.isEmpty())
			return;
		double v;
		if (!parseGainText(it->second.front().to8Bit(true), v))
			return;
		// A peak must be above zero because it is later converted to decibels. "12" passes as a
		// gain but not as a peak, whose limit is 10.
		if (peak ? v > 0.0 && v <= kMaxTagPeak : std::fabs(v) <= kMaxTagGainDb) {
			has = true;
			value = v;
		}
	};
	take("REPLAYGAIN_TRACK_GAIN", tags.hasTrackGain, tags.trackGainDb, false);
	take("REPLAYGAIN_TRACK_PEAK", tags.hasTrackPeak, tags.trackPeak, true);
	take("REPLAYGAIN_ALBUM_GAIN", tags.hasAlbumGain, tags.albumGainDb, false);
	take("REPLAYGAIN_ALBUM_PEAK", tags.hasAlbumPeak, tags.albumPeak, true);
}

// Opus: R128 gains are whole numbers of 1/256 dB to -23 LUFS; the target is 5 dB above.
void fromR128(TagLib::Ogg::XiphComment *comment, LoudnessTags &tags)
{
	if (!comment)
		return;
	const TagLib::Ogg::FieldListMap &fields = comment->fieldListMap();
	auto take = [&](const char *key, bool &has, double &value) {
		const auto it = fields.find(key);
		if (has || it == fields.end() || it->second.isEmpty())
			return;
		const std::string text = it->second.front().to8Bit(true);
		char *end = nullptr;
		// "-2560" gives -2560 / 256 + 5 = -5 dB. strtol saturates on overflow, so an oversized
		// number still fails the 16-bit range check.
		const long q = std::strtol(text.c_str(), &end, 10);
		if (end == text.c_str() || q < -32768 || q > 32767)
			return;
		const double db = static_cast<double>(q) / 256.0 + 5.0;
		// The limit applies after the shift: 5120 is 20 dB, becomes 25 and is dropped.
		if (std::fabs(db) > kMaxTagGainDb)
			return;
		has = true;
		value = db;
	};
	take("R128_TRACK_GAIN", tags.hasTrackGain, tags.trackGainDb);
	take("R128_ALBUM_GAIN", tags.hasAlbumGain, tags.albumGainDb);
}

// iTunes keeps them as freeform atoms, which TagLib does not map to properties.
void fromMp4(TagLib::MP4::Tag *tag, LoudnessTags &tags)
{
	if (!tag)
		return;
	TagLib::PropertyMap map;
	const TagLib::MP4::ItemMap &items = tag->itemMap();
	for (auto it = items.begin(); it != items.end(); ++it) {
		// Upper case makes the prefix match however the writer spelled it, and leaves the rest as
		// the key fromProperties looks up.
		const std::string key = it->first.upper().to8Bit(true);
		const std::string prefix = "----:COM.APPLE.ITUNES:";
		if (key.compare(0, prefix.size(), prefix) != 0)
			continue;
		const TagLib::StringList values = it->second.toStringList();
		if (!values.isEmpty())
			map.insert(key.substr(prefix.size()), values);
	}
	fromProperties(map, tags);
}

} // namespace

LoudnessTags readLoudnessTags(const OpenedFile &file, const std::string &extension)
{
	LoudnessTags tags;
	if (!file.isOpen())
		return tags;
	try {
		TagStream stream(file);
		// Declared after the stream it reads through, so it is destroyed first.
		const std::unique_ptr<TagLib::File> opened = openTagFile(&stream, extension);
		if (!opened || !opened->isValid())
			return tags;
		TagLib::File *f = opened.get();
		// ID3v2 goes before APE here, and Xiph comments before ID3v2 for FLAC; the second
		// container only fills gaps.
		if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(f)) {
			if (mpeg->ID3v2Tag())
				fromProperties(mpeg->ID3v2Tag()->properties(), tags);
			if (mpeg->APETag())
				fromProperties(mpeg->APETag()->properties(), tags);
		} else if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(f)) {
			if (flac->xiphComment())
				fromProperties(flac->xiphComment()->properties(), tags);
			if (flac->ID3v2Tag())
				fromProperties(flac->ID3v2Tag()->properties(), tags);
		} else if (auto *opus = dynamic_cast<TagLib::Ogg::Opus::File *>(f)) {
			// Only the R128 fields are read for Opus, so its peaks stay unset.
			fromR128(opus->tag(), tags);
		} else if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(f)) {
			fromMp4(mp4->tag(), tags);
		} else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(f)) {
			if (wav->ID3v2Tag())
				fromProperties(wav->ID3v2Tag()->properties(), tags);
		} else {
			fromProperties(f->properties(), tags);
		}
	} catch (...) {
		// Fields gathered before the exception are dropped too, so the caller gets a full reading
		// or an empty one.
		return LoudnessTags();
	}
	return tags;
}
