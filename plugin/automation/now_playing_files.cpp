/*
 * Keeps a folder of small text files, a JSON file and a cover picture in step with the moments
 * given to it. write renders the contents and passes them to writeIfChanged, which goes to disk
 * only when one differs from what it last wrote; writeCover decides the same by where the picture
 * comes from. A failure reaches failed, which warns once and puts off further tries. configure
 * must come first, as write does nothing while the folder is empty. There is no lock here, so one
 * thread at a time may use an object.
 */
#include "now_playing_files.h"

#include "library/atomic_file.h"
#include "library/audio_files.h"
#include "library/embedded_art.h"
#include "library/image_header.h"
#include "library/open_file.h"
#include "library/picture_types.h"
#include "player/json_escape.h"
#include "player/track_json.h"
#include "player/utf8.h"

#include <obs-module.h>

#include <cctype>
#include <filesystem>
#include <algorithm>
#include <locale>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kRetryPause{30};

// Trims white space, then one separator (a dash between spaces) that an empty field left at an end.
std::string dropLooseSeparators(std::string text)
{
	auto trim = [](std::string &s) {
		const size_t first = s.find_first_not_of(" \t");
		if (first == std::string::npos) {
			s.clear();
			return;
		}
		s = s.substr(first, s.find_last_not_of(" \t") - first + 1);
	};
	trim(text);
	// A separator goes only with a space on its inner side, so a title such as "-ish" keeps its
	// hyphen. "Artist - " with no title becomes "Artist"; the lone "-" left when both fields are
	// empty is cleared.
	for (const char *dash : {"\xE2\x80\x94", "\xE2\x80\x93", "-", "|", "/"}) {
		const std::string d = dash;
		if (text.size() > d.size() && text.compare(0, d.size(), d) == 0 && text[d.size()] == ' ') {
			text.erase(0, d.size());
			trim(text);
		}
		if (text.size() > d.size() && text.compare(text.size() - d.size(), d.size(), d) == 0 &&
		    text[text.size() - d.size() - 1] == ' ') {
			text.erase(text.size() - d.size());
			trim(text);
		}
		if (text == d)
			text.clear();
	}
	return text;
}

std::string lines(const std::string &lineTemplate, const std::vector<Track> &tracks)
{
	std::string out;
	for (size_t i = 0; i < tracks.size(); i++)
		out += renderNowPlayingLine(lineTemplate, tracks[i], static_cast<long>(i + 1),
					    static_cast<long>(tracks.size())) +
		       "\n";
	return out;
}

std::string nowPlayingJson(const NowPlaying &moment)
{
	const StateSnapshot &state = moment.state;
	std::ostringstream out;
	// The classic locale keeps numbers free of digit grouping and decimal commas, which would
	// break the JSON.
	out.imbue(std::locale::classic());
	if (state.hasTrack) {
		std::ostringstream track;
		track.imbue(std::locale::classic());
		writeTrackJson(track, state.track);
		std::string fields = track.str();
		fields.pop_back(); // its closing brace: the moment's fields follow
		out << fields << ',';
	} else {
		out << '{';
	}
	out << "\"state\":\"" << playbackStateName(state) << "\",\"index\":" << state.index
	    << ",\"queueLength\":" << state.queueLength << ",\"coverAddress\":";
	const std::string cover = coverAddress(moment);
	if (cover.empty())
		out << "null";
	else
		out << '"' << jsonEscape(cover) << '"';
	out << ",\"requester\":";
	if (state.requester.empty())
		out << "null";
	else
		out << '"' << jsonEscape(validUtf8(state.requester)) << '"';
	out << "}\n";
	return out.str();
}

} // namespace

std::string renderNowPlayingLine(const std::string &lineTemplate, const Track &track, long index, long count)
{
	std::string out;
	bool emptyField = false;
	for (size_t i = 0; i < lineTemplate.size();) {
		if (lineTemplate[i] == '{') {
			// An unclosed brace or an unknown name is no field: just the brace is copied and the
			// scan goes on behind it, so {foo} comes out as written.
			const size_t close = lineTemplate.find('}', i);
			if (close != std::string::npos) {
				const std::string name = lineTemplate.substr(i + 1, close - i - 1);
				std::string value;
				bool known = true;
				if (name == "title")
					value = track.title;
				else if (name == "artist")
					value = track.artist;
				else if (name == "album")
					value = track.album;
				else if (name == "index")
					value = std::to_string(index);
				else if (name == "count")
					value = std::to_string(count);
				else
					known = false;
				if (known) {
					// One line: a tag's line breaks become spaces.
					for (char &c : value)
						c = c == '\n' || c == '\r' ? ' ' : c;
					emptyField = emptyField || value.empty();
					out += validUtf8(value);
					i = close + 1;
					continue;
				}
			}
		}
		out += lineTemplate[i++];
	}
	// Separators are touched only when a field came out empty, so decoration in the template
	// itself otherwise stays.
	return emptyField ? dropLooseSeparators(out) : out;
}

void NowPlayingFiles::configure(const std::string &folder, const std::string &lineTemplate)
{
	if (folder == folder_ && lineTemplate == template_)
		return;
	folder_ = folder;
	template_ = lineTemplate;
	// Forgetting what was written makes the next write fill the new folder whole; with coverName_
	// forgotten too, the cover in the old folder is left there.
	written_.clear();
	coverSource_.clear();
	coverName_.clear();
	warned_ = false;
	retryAfter_ = {};
}

void NowPlayingFiles::failed(const std::string &what)
{
	// Each failure moves the next try 30 seconds on, but only the first is logged until writing
	// works again.
	retryAfter_ = std::chrono::steady_clock::now() + kRetryPause;
	if (warned_)
		return;
	warned_ = true;
	blog(LOG_WARNING, "[Vesper] now-playing files cannot be written to %s: %s", folder_.c_str(), what.c_str());
}

bool NowPlayingFiles::writeIfChanged(const std::string &name, const std::string &content)
{
	// Compared with memory, not with the disk: a file changed or deleted by someone else stays so
	// until its content here changes.
	auto found = written_.find(name);
	if (found != written_.end() && found->second == content)
		return true;
	std::string error;
	if (!replaceFileAtomically(folder_ + "/" + name, content, error)) {
		failed(name + ": " + error);
		return false;
	}
	written_[name] = content;
	return true;
}

// The cover beside the now-playing files: the folder's cover file copied a block at a time (a regular
// file of a picture type no larger than covers are), else the picture in the track's tags.
void NowPlayingFiles::writeCover(const NowPlaying &moment)
{
	const StateSnapshot &state = moment.state;
	const bool shown = state.hasTrack && !state.stopped;
	// The picture's identity: a cover path, the track's path behind "art:", or nothing. Tracks
	// that share a cover file give the same source, so it is not copied again.
	std::string source = !shown                           ? std::string()
			     : !state.track.coverPath.empty() ? state.track.coverPath
							      : "art:" + state.track.path;
	if (source == coverSource_)
		return;
	OpenedFile file;
	EmbeddedPicture picture;
	std::string name;
	if (!state.track.coverPath.empty() && shown) {
		// The leading bytes decide whether this is a picture; the extension only names the copy,
		// with .jpg standing in for one that is not a picture type.
		char head[16] = {};
		int64_t got = 0;
		if (file.open(state.track.coverPath) && file.size() <= kMaxCoverBytes &&
		    (got = file.readAt(0, head, sizeof head)) > 0 &&
		    !sniffImageType(head, static_cast<size_t>(got)).empty()) {
			const std::string ext = asciiLower(fileExtension(state.track.coverPath));
			name = "cover" + (pictureTypeOfExtension(ext) ? ext : std::string(".jpg"));
		}
	} else if (shown) {
		if (readEmbeddedPicture(state.track.path, picture) && picture.size() <= kMaxCoverBytes)
			name = "cover" + extensionOfPictureType(picture.mimeType());
	}
	// The file of the cover before, when it had another name (or there is none now).
	if (!coverName_.empty() && coverName_ != name) {
		removeOwnFile(folder_ + "/" + coverName_);
		coverName_.clear();
	}
	if (!name.empty()) {
		uint64_t done = 0;
		const uint64_t size = file.isOpen() ? file.size() : picture.size();
		ContentReader reader = [&](char *buffer, size_t capacity) -> int64_t {
			// size is taken once before the copy and caps each read. A tag picture of 100 bytes
			// with room for 64 gives 64, then 36, then 0 at the end.
			const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, size - done));
			int64_t got = static_cast<int64_t>(n);
			if (file.isOpen())
				got = n == 0 ? 0 : file.readAt(done, buffer, n);
			else
				std::copy(picture.data() + done, picture.data() + done + n, buffer);
			if (got > 0)
				done += static_cast<uint64_t>(got);
			return got;
		};
		std::string error;
		if (!replaceFileAtomically(folder_ + "/" + name, reader, error)) {
			failed(name + ": " + error);
			return;
		}
		coverName_ = name;
	}
	// Set even when no usable picture was found, so the same source is not probed again on every
	// moment.
	coverSource_ = source;
}

void NowPlayingFiles::write(const NowPlaying &moment)
{
	if (folder_.empty())
		return;
	if (warned_ && std::chrono::steady_clock::now() < retryAfter_)
		return;
	std::error_code ec;
	fs::create_directories(fs::u8path(folder_), ec);
	const StateSnapshot &state = moment.state;
	// Stopped, nothing plays: the line is empty and the cover gone; the JSON says so.
	const std::string line =
		state.hasTrack && !state.stopped
			? renderNowPlayingLine(template_, state.track, state.index + 1, state.queueLength) + "\n"
			: std::string();
	// The chain stops at the first failure, so a folder that cannot be written costs one attempt;
	// the files not reached follow at a later write.
	bool ok = writeIfChanged("now-playing.txt", line) &&
		  writeIfChanged("now-playing.json", nowPlayingJson(moment)) &&
		  writeIfChanged("up-next.txt", lines(template_, moment.upNext)) &&
		  writeIfChanged("history.txt", lines(template_, moment.history)) &&
		  writeIfChanged("lyrics.txt", moment.hasLyricLine ? moment.lyricLine + "\n" : std::string());
	if (ok)
		writeCover(moment);
	// writeCover may have failed just now; it then moved retryAfter_ ahead, so this time check
	// keeps the warning standing.
	if (ok && warned_ && std::chrono::steady_clock::now() >= retryAfter_) {
		warned_ = false;
		blog(LOG_INFO, "[Vesper] now-playing files are written to %s again", folder_.c_str());
	}
}
