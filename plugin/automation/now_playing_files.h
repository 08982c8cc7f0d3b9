#pragma once

#include "now_playing.h"

#include <chrono>
#include <map>
#include <string>

// The now-playing files of one source in the folder the user chose: now-playing.txt (one line from the
// template), now-playing.json, cover.<ext> (removed when there is none), up-next.txt, history.txt and
// lyrics.txt (the synced lyric line now sung).
// Each is written only when its content changed, by a temporary file in the same folder renamed over it,
// so that a reader sees the old file or the new one, never a part. Used on the automation thread only.
class NowPlayingFiles
{
public:
	static constexpr size_t kUpNextLines = 5;
	static constexpr size_t kHistoryLines = 10;

	// A new folder or template: everything is written again.
	void configure(const std::string &folder, const std::string &lineTemplate);
	void write(const NowPlaying &moment);

private:
	bool writeIfChanged(const std::string &name, const std::string &content);
	void writeCover(const NowPlaying &moment);
	void failed(const std::string &what);

	std::string folder_;
	std::string template_;
	std::map<std::string, std::string> written_; // file name -> content last written
	std::string coverSource_;                    // the picture behind the cover file written, or empty
	std::string coverName_;                      // the cover file's name, or empty
	// A folder that cannot be written is warned about once and tried again only after a pause.
	bool warned_ = false;
	std::chrono::steady_clock::time_point retryAfter_{};
};

// The template with {title} {artist} {album} {index} {count} replaced; a separator left at either end by
// an empty field (" — ", " - ") is dropped, so "{artist} — {title}" without an artist is the title alone.
std::string renderNowPlayingLine(const std::string &lineTemplate, const Track &track, long index, long count);
