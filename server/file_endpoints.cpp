#include "library/audio_files.h"
#include "library/platform.h"
#include "player/music_server.h"
#include "routes.h"

#include <httplib.h>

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

// Streams the file in chunks through a provider of known length, so the library answers Range
// requests (206) from the file itself and a request never holds more than one chunk in memory.
void serveFile(httplib::Response &res, const std::string &path)
{
	const fs::path native = pathFromUtf8(path);
	std::error_code ec;
	if (native.empty() || !fs::is_regular_file(native, ec)) {
		notFound(res, "Not found");
		return;
	}
	auto file = std::make_shared<std::ifstream>(native, std::ios::binary);
	if (!*file) {
		notFound(res, "Not found");
		return;
	}
	file->seekg(0, std::ios::end);
	const std::streamoff size = file->tellg();
	file->seekg(0, std::ios::beg);
	if (size < 0) {
		notFound(res, "Not found");
		return;
	}

	res.set_header("Cache-Control", "no-store");
	res.set_content_provider(static_cast<size_t>(size), contentTypeForPath(path),
				 [file](size_t offset, size_t length, httplib::DataSink &sink) {
					 std::string buffer(std::min(length, kChunk), '\0');
					 file->clear();
					 file->seekg(static_cast<std::streamoff>(offset));
					 file->read(&buffer[0], static_cast<std::streamsize>(buffer.size()));
					 const std::streamsize got = file->gcount();
					 if (got <= 0)
						 return false; // the file shrank since it was opened: end the answer
					 return sink.write(buffer.data(), static_cast<size_t>(got));
				 });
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
	serveFile(res, path);
}

void handleCover(MusicServer &player, const httplib::Request &req, httplib::Response &res)
{
	std::string path, cover;
	if (!player.findTrackById(req.matches[1], path, cover) || cover.empty()) {
		notFound(res, "Not found");
		return;
	}
	serveFile(res, cover);
}
