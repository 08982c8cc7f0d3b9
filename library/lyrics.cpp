/*
 * Finds a track's lyrics and turns them into a list of lines, in time order when they carry times.
 * readLyrics tries the .lrc file beside the audio, then fromTags tries SYLT frames and after them
 * the text properties. Text from either place goes through parseLrc, which decides whether it is
 * synced. keep turns a result without lines into null, and null is what sends the search on to the
 * next source.
 */
#include "lyrics.h"

#include "audio_files.h"
#include "open_file.h"
#include "platform.h"
#include "tag_reader.h"
#include "tag_stream.h"
#include "text_decode.h"

#include "player/utf8.h"

#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// ASCII digits only, and at least one: std::stoi in stampSeconds throws on text without a number
// and would accept a sign or leading space.
bool digits(std::string_view s)
{
	return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "mm:ss", "mm:ss.xx", "mm:ss:xx" or "mm:ss.xxx" (a fraction of a second); -1 when it is none of them.
double stampSeconds(std::string_view s)
{
	// At most four digits of minutes, so std::stoi cannot overflow.
	const size_t colon = s.find(':');
	if (colon == std::string_view::npos || colon > 4)
		return -1;
	const std::string_view minutes = s.substr(0, colon);
	std::string_view rest = s.substr(colon + 1);
	const size_t dot = rest.find_first_of(".:");
	const std::string_view seconds = rest.substr(0, dot);
	const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
	if (!digits(minutes) || !digits(seconds) || seconds.size() > 2 ||
	    (dot != std::string_view::npos && (!digits(fraction) || fraction.size() > 3)))
		return -1;
	double value = std::stoi(std::string(minutes)) * 60.0 + std::stoi(std::string(seconds));
	// The fraction is scaled by its length: "01:02.5" and "01:02.50" are both 62.5 s, while
	// "01:02.050" is 62.05 s.
	if (!fraction.empty())
		value += std::stoi(std::string(fraction)) / std::pow(10.0, static_cast<double>(fraction.size()));
	return value;
}

std::string_view trim(std::string_view s)
{
	// Control characters go as well as spaces. The cast keeps UTF-8 bytes from 0x80 up from
	// comparing as negative where char is signed, which would trim them too.
	while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
		s.remove_prefix(1);
	while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
		s.remove_suffix(1);
	return s;
}

// The line's text without word stamps ("<01:02.03>"), spaces made single where a stamp stood.
std::string withoutWordStamps(std::string_view s)
{
	std::string out;
	for (size_t i = 0; i < s.size();) {
		if (s[i] == '<') {
			const size_t close = s.find('>', i);
			// Only a valid stamp is removed, so "<3" stays in the text.
			if (close != std::string_view::npos && stampSeconds(s.substr(i + 1, close - i - 1)) >= 0) {
				i = close + 1;
				continue;
			}
		}
		out += s[i++];
	}
	std::string tidy;
	for (char c : trim(out)) {
		// "Hello <00:01.50> world" leaves two spaces once the stamp is gone. Runs of spaces
		// elsewhere in the line shrink to one as well.
		if (c == ' ' && !tidy.empty() && tidy.back() == ' ')
			continue;
		tidy += c;
	}
	return tidy;
}

std::string capped(std::string text)
{
	// The byte limit applies to what validUtf8 returns, not to the raw input.
	return utf8Prefix(validUtf8(text), kMaxLyricLineBytes);
}

} // namespace

int Lyrics::lineAt(double seconds) const
{
	// Written as a negated comparison so that NaN also gives -1.
	if (!synced || lines.empty() || !(seconds >= lines.front().time))
		return -1;
	// Needs lines sorted by time. For times 1, 5, 5, 9 at second 5 it finds index 3, so the answer
	// is 2, the last of the equal ones.
	const auto after = std::upper_bound(lines.begin(), lines.end(), seconds,
					    [](double t, const LyricLine &line) { return t < line.time; });
	return static_cast<int>(after - lines.begin()) - 1;
}

Lyrics parseLrc(std::string_view text)
{
	text = text.substr(0, std::min(text.size(), kMaxLyricsBytes));
	Lyrics out;
	std::vector<LyricLine> plain;
	double offset = 0;
	size_t start = 0;
	while (start < text.size() && out.lines.size() < kMaxLyricLines) {
		size_t end = text.find_first_of("\r\n", start);
		if (end == std::string_view::npos)
			end = text.size();
		std::string_view line = trim(text.substr(start, end - start));
		start = end + 1;
		std::vector<double> stamps;
		bool tag = false;
		// Leading brackets are taken off one by one, so "[00:10][01:10]La" puts the same words at
		// 10 s and at 70 s.
		while (!line.empty() && line.front() == '[') {
			const size_t close = line.find(']');
			if (close == std::string_view::npos)
				break;
			const std::string_view inside = line.substr(1, close - 1);
			const double at = stampSeconds(inside);
			if (at >= 0) {
				stamps.push_back(at);
			} else if (inside.find(':') != std::string_view::npos) {
				// A metadata tag; of them only the offset matters.
				const size_t colon = inside.find(':');
				std::string key(inside.substr(0, colon));
				std::transform(key.begin(), key.end(), key.begin(),
					       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
				if (key == "offset") {
					std::string value(trim(inside.substr(colon + 1)));
					char *endp = nullptr;
					const double ms = std::strtod(value.c_str(), &endp);
					// The last valid offset wins, and it is applied after the loop, so it also
					// moves lines that stood before it.
					if (endp != value.c_str() && std::isfinite(ms))
						offset = ms / 1000.0;
				}
				tag = true;
			} else {
				break; // "[chorus]" and the like: part of the text
			}
			line.remove_prefix(close + 1);
			line = trim(line);
		}
		if (!stamps.empty()) {
			const std::string words = capped(withoutWordStamps(line));
			for (double at : stamps)
				if (out.lines.size() < kMaxLyricLines)
					out.lines.push_back({at, words});
		} else if (!tag && plain.size() < kMaxLyricLines) {
			// Kept in case no stamp turns up anywhere; once one does, these lines are discarded.
			// Blank lines stay, as they separate verses, but a line that opens with a metadata tag
			// is left out whole.
			plain.push_back({0, capped(std::string(line))});
		}
		// Takes "\r\n" as one break; otherwise each such line end would add a blank line.
		if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
			start++;
	}
	if (out.lines.empty()) {
		// No stamp anywhere: the text as it is, without blank lines at its ends.
		while (!plain.empty() && plain.back().text.empty())
			plain.pop_back();
		size_t first = 0;
		while (first < plain.size() && plain[first].text.empty())
			first++;
		out.lines.assign(plain.begin() + static_cast<std::ptrdiff_t>(first), plain.end());
		return out;
	}
	out.synced = true;
	// An offset of 500 ms moves a line from 10 s to 9.5 s. Lines that would fall before the start
	// are held at 0.
	for (LyricLine &line : out.lines)
		line.time = std::max(0.0, line.time - offset);
	// Repeated stamps were added side by side, out of time order, and lineAt searches by halving.
	// The stable sort keeps lines with equal times in file order.
	std::stable_sort(out.lines.begin(), out.lines.end(),
			 [](const LyricLine &a, const LyricLine &b) { return a.time < b.time; });
	return out;
}

namespace {

std::shared_ptr<const Lyrics> keep(Lyrics lyrics)
{
	if (lyrics.lines.empty())
		return nullptr;
	return std::make_shared<const Lyrics>(std::move(lyrics));
}

// The .lrc beside the file: the same name with .lrc (or .LRC) in place of its extension.
std::shared_ptr<const Lyrics> fromLrcFile(const std::string &audioPath)
{
	const std::string ext = fileExtension(audioPath);
	const std::string base = audioPath.substr(0, audioPath.size() - ext.size());
	for (const char *suffix : {".lrc", ".LRC"}) {
		std::string bytes;
		OpenedFile file;
		if (!file.open(base + suffix))
			continue;
		// Ends the search for a lyrics file without trying the other suffix; readLyrics still goes
		// on to the tags.
		if (file.size() > kMaxLyricsBytes)
			return nullptr; // no lyrics file is that large
		file.close();
		// Opens the path anew and checks the limit again, so a file that has grown past it
		// meanwhile is refused.
		if (OpenedFile::readWhole(base + suffix, kMaxLyricsBytes, bytes))
			return keep(parseLrc(decodeText(bytes, true)));
	}
	return nullptr;
}

// The tag returned belongs to the file and must not outlive it. Passing false keeps TagLib from
// creating an empty tag where there is none.
TagLib::ID3v2::Tag *id3v2Of(TagLib::File *file)
{
	if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file))
		return mpeg->ID3v2Tag(false);
	if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file))
		return flac->ID3v2Tag(false);
	if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file))
		return wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
	if (auto *aiff = dynamic_cast<TagLib::RIFF::AIFF::File *>(file))
		return aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
	return nullptr;
}

Lyrics fromSylt(TagLib::ID3v2::Tag *tag)
{
	Lyrics out;
	if (!tag)
		return out;
	const TagLib::ID3v2::FrameListMap &frames = tag->frameListMap();
	const auto it = frames.find("SYLT");
	if (it == frames.end())
		return out;
	for (TagLib::ID3v2::Frame *frame : it->second) {
		auto *sylt = dynamic_cast<TagLib::ID3v2::SynchronizedLyricsFrame *>(frame);
		// Times in MPEG frames need the stream's frame rate, which nothing here reads: left out.
		if (!sylt || sylt->timestampFormat() != TagLib::ID3v2::SynchronizedLyricsFrame::AbsoluteMilliseconds)
			continue;
		for (const auto &entry : sylt->synchedText()) {
			if (out.lines.size() >= kMaxLyricLines)
				break;
			std::string text = entry.text.to8Bit(true);
			// Some writers begin each line with its line break.
			while (!text.empty() && (text.front() == '\n' || text.front() == '\r'))
				text.erase(0, 1);
			// Entries with empty text are kept: they mark the moment the previous line ends.
			out.lines.push_back({entry.time / 1000.0, capped(std::string(trim(text)))});
		}
		// The first frame that yields lines is used alone, so several SYLT frames are not mixed
		// together.
		if (!out.lines.empty())
			break;
	}
	out.synced = !out.lines.empty();
	std::stable_sort(out.lines.begin(), out.lines.end(),
			 [](const LyricLine &a, const LyricLine &b) { return a.time < b.time; });
	return out;
}

std::shared_ptr<const Lyrics> fromTags(const std::string &audioPath)
{
	OpenedFile file;
	if (!file.open(audioPath))
		return nullptr;
	try {
		TagStream stream(file);
		const std::unique_ptr<TagLib::File> opened = openTagFile(&stream, asciiLower(fileExtension(audioPath)));
		if (!opened || !opened->isValid())
			return nullptr;
		Lyrics synced = fromSylt(id3v2Of(opened.get()));
		if (!synced.lines.empty())
			return keep(std::move(synced));
		const TagLib::PropertyMap properties = opened->properties();
		for (const char *key : {"LYRICS", "UNSYNCEDLYRICS"}) {
			const auto it = properties.find(key);
			if (it == properties.end() || it->second.isEmpty())
				continue;
			const std::string text = it->second.front().to8Bit(true);
			// An empty or blank LYRICS gives null here, which lets UNSYNCEDLYRICS have its turn.
			if (auto lyrics = keep(parseLrc(text)))
				return lyrics;
		}
	} catch (...) {
	}
	// Also reached after an exception, which counts as having no lyrics.
	return nullptr;
}

} // namespace

std::shared_ptr<const Lyrics> readLyrics(const std::string &audioPath)
{
	try {
		if (auto lyrics = fromLrcFile(audioPath))
			return lyrics;
		return fromTags(audioPath);
	} catch (...) {
		// An exception from fromLrcFile ends up here as well, and then the tags are not tried.
		return nullptr;
	}
}
