#include "byte_range.h"
#include "routes.h"

#include "library/audio_files.h"
#include "library/embedded_art.h"
#include "library/open_file.h"
#include "library/platform.h"
#include "player/music_server.h"

#include <httplib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = 64 * 1024;

void notFound(httplib::Response &res, const char *text)
{
	res.status = 404;
	res.set_content(text, "text/plain");
}

} // namespace

std::string contentTypeForPath(const std::string &path)
{
	static const struct
	{
		const char *extension;
		const char *type;
	} types[] = {
		{".html", "text/html; charset=utf-8"},
		{".js", "application/javascript; charset=utf-8"},
		{".css", "text/css; charset=utf-8"},
		{".png", "image/png"},
		{".jpg", "image/jpeg"},
		{".jpeg", "image/jpeg"},
		{".webp", "image/webp"},
		{".mp3", "audio/mpeg"},
		{".flac", "audio/flac"},
		{".m4a", "audio/mp4"},
		{".aac", "audio/aac"},
		{".wav", "audio/wav"},
		{".ogg", "audio/ogg"},
		{".opus", "audio/ogg"},
	};
	const std::string extension = asciiLower(fileExtension(path));
	for (const auto &entry : types) {
		if (extension == entry.extension)
			return entry.type;
	}
	return "application/octet-stream";
}

namespace {

// Answers `size` bytes that `read` copies out (offset, buffer, length → count, 0 at the end): one byte
// range (206), clamped; a range past the end is unsatisfiable (416); anything else gets them all. They go
// out in chunks through a provider of known length, so no request holds more than one chunk.
template <class Reader>
void answerBytes(const httplib::Request &req, httplib::Response &res, uint64_t size, const std::string &type,
		 Reader read)
{
	ByteRange range;
	if (req.has_header("Range"))
		range = resolveByteRange(req.get_header_value("Range"), size);
	res.set_header("Cache-Control", "no-store");
	res.set_header("Accept-Ranges", "bytes");
	if (range.kind == ByteRange::Unsatisfiable) {
		res.status = 416;
		res.set_header("Content-Range", "bytes */" + std::to_string(size));
		return;
	}
	uint64_t first = 0, length = size;
	if (range.kind == ByteRange::Partial) {
		first = range.first;
		length = range.length;
		res.status = 206;
		res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
							std::to_string(first + length - 1) + "/" +
							std::to_string(size));
	}
	res.set_content_provider(static_cast<size_t>(length), type,
				 [read, first](size_t offset, size_t want, httplib::DataSink &sink) {
					 std::string buffer(std::min(want, kChunk), '\0');
					 const int64_t got = read(first + offset, &buffer[0], buffer.size());
					 if (got <= 0)
						 return false; // the file shrank since it was opened: end the answer
					 return sink.write(buffer.data(), static_cast<size_t>(got));
				 });
}

} // namespace

// Streams a file from one descriptor, opened without blocking and checked to be a regular file (a FIFO or
// a device under an audio name is not found), so what was checked is what is read.
void serveFile(const httplib::Request &req, httplib::Response &res, const std::string &path)
{
	auto file = std::make_shared<OpenedFile>();
	if (!file->open(path)) {
		notFound(res, "Not found");
		return;
	}
	answerBytes(req, res, file->size(), contentTypeForPath(path),
		    [file](uint64_t offset, char *to, size_t n) { return file->readAt(offset, to, n); });
}

void handleOverlayIndex(const std::string &overlayDir, httplib::Response &res)
{
	std::ifstream file(pathFromUtf8(overlayDir) / "index.html", std::ios::binary);
	if (!file) {
		notFound(res, "overlay missing");
		return;
	}
	std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	res.set_content(body, "text/html; charset=utf-8");
}

void handleMedia(MusicServer &player, const httplib::Request &req, httplib::Response &res)
{
	std::string path, cover;
	if (!player.findTrackById(req.matches[1], path, cover)) {
		notFound(res, "Not found");
		return;
	}
	serveFile(req, res, path);
}

// A track's art: its folder's cover when it has one, else the picture in its own tags. Read when asked,
// never during the scan; the picture's bytes are served from where they were read.
void handleArt(MusicServer &player, const httplib::Request &req, httplib::Response &res)
{
	std::string path, cover;
	if (!player.findTrackById(req.matches[1], path, cover)) {
		notFound(res, "Not found");
		return;
	}
	if (!cover.empty()) {
		serveFile(req, res, cover);
		return;
	}
	auto picture = std::make_shared<EmbeddedPicture>();
	if (!readEmbeddedPicture(path, *picture)) {
		notFound(res, "Not found");
		return;
	}
	answerBytes(req, res, picture->size(), picture->mimeType(), [picture](uint64_t offset, char *to, size_t n) {
		if (offset >= picture->size())
			return int64_t(0);
		const size_t count = std::min<uint64_t>(n, picture->size() - offset);
		std::memcpy(to, picture->data() + offset, count);
		return static_cast<int64_t>(count);
	});
}

void handleCover(MusicServer &player, const httplib::Request &req, httplib::Response &res)
{
	std::string path, cover;
	if (!player.findTrackById(req.matches[1], path, cover) || cover.empty()) {
		notFound(res, "Not found");
		return;
	}
	serveFile(req, res, cover);
}
