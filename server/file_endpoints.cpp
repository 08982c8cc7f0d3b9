#include "byte_range.h"
#include "routes.h"

#include "library/audio_files.h"
#include "library/blocking_pool.h"
#include "library/embedded_art.h"
#include "library/open_file.h"
#include "library/picture_types.h"
#include "library/platform.h"
#include "player/player.h"

#include <cstring>
#include <memory>

namespace {

constexpr size_t kChunk = 64 * 1024;

void notFound(HttpResponse &res, const char *text)
{
	res.status = 404;
	res.setContent(text, "text/plain");
}

// Answers `size` bytes that `read` copies out (offset, buffer, length → count, 0 at the end): one byte
// range (206), clamped; a range past the end is unsatisfiable (416); anything else gets them all. They go
// out in chunks as the client takes them, so no request holds more than one chunk.
void answerBytes(const HttpRequest &req, HttpResponse &res, uint64_t size, const std::string &type, BodyReader read)
{
	ByteRange range;
	if (req.hasHeader("Range"))
		range = resolveByteRange(req.header("Range"), size);
	res.setHeader("Cache-Control", "no-store");
	res.setHeader("Accept-Ranges", "bytes");
	if (range.kind == ByteRange::Unsatisfiable) {
		res.status = 416;
		res.setHeader("Content-Range", "bytes */" + std::to_string(size));
		return;
	}
	uint64_t first = 0, length = size;
	if (range.kind == ByteRange::Partial) {
		first = range.first;
		length = range.length;
		res.status = 206;
		res.setHeader("Content-Range", "bytes " + std::to_string(first) + "-" +
						       std::to_string(first + length - 1) + "/" + std::to_string(size));
	}
	res.setStream(length, type, [read, first](uint64_t offset, char *to, size_t n) {
		return read(first + offset, to, std::min(n, kChunk));
	});
}

// A whole file of the overlay folder, as it is: no range or caching headers.
void answerWhole(HttpResponse &res, std::shared_ptr<OpenedFile> file, const std::string &type)
{
	res.setStream(file->size(), type, [file](uint64_t offset, char *to, size_t n) {
		return file->readAt(offset, to, std::min(n, kChunk));
	});
}

// Streams an opened file: checked to be a regular file on the descriptor it is read from, so what was
// checked is what is read.
void answerFile(const HttpRequest &req, HttpResponse &res, std::shared_ptr<OpenedFile> file, const std::string &path)
{
	answerBytes(req, res, file->size(), contentTypeForPath(path),
		    [file](uint64_t offset, char *to, size_t n) { return file->readAt(offset, to, n); });
}

// A track file opened on a file thread: opening may block as long as the disk it lies on (a network drive
// that stopped answering), and the server's thread never waits for a disk.
Reply trackFileReply(BlockingPool &files, const HttpRequest &req, const std::string &path)
{
	auto file = std::make_shared<OpenedFile>();
	auto opened = std::make_shared<bool>(false);
	DeferredReply deferred;
	deferred.start = [&files, path, file, opened](std::function<void()> done) {
		if (!files.submit([path, file, opened, done] {
			    *opened = file->open(path);
			    done();
		    }))
			done();
	};
	HttpRequest ranges; // what the answer needs of the request
	ranges.headers = req.headers;
	deferred.finish = [file, opened, path, ranges](HttpResponse &res) {
		if (!*opened) {
			notFound(res, "Not found");
			return;
		}
		answerFile(ranges, res, file, path);
	};
	return deferred;
}

// Content types of the overlay's own files.
std::string overlayContentType(const std::string &path)
{
	static const struct
	{
		const char *extension;
		const char *type;
	} types[] = {
		{".html", "text/html"},     {".htm", "text/html"},       {".css", "text/css"},
		{".js", "text/javascript"}, {".mjs", "text/javascript"}, {".json", "application/json"},
		{".txt", "text/plain"},     {".svg", "image/svg+xml"},   {".ico", "image/x-icon"},
		{".woff", "font/woff"},     {".woff2", "font/woff2"},    {".ttf", "font/ttf"},
		{".otf", "font/otf"},
	};
	const std::string extension = asciiLower(fileExtension(path));
	for (const auto &entry : types)
		if (extension == entry.extension)
			return entry.type;
	if (const char *picture = pictureTypeOfExtension(extension))
		return picture;
	return "application/octet-stream";
}

// Whether `inner` lies inside `folder` (both absolute and normalised), component by component.
bool liesInside(const std::filesystem::path &inner, const std::filesystem::path &folder)
{
	auto i = inner.begin();
	for (auto f = folder.begin(); f != folder.end(); ++f, ++i) {
		if (f->empty() && std::next(f) == folder.end())
			break; // a trailing separator
		if (i == inner.end() || *i != *f)
			return false;
	}
	return i != inner.end();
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
	if (const char *picture = pictureTypeOfExtension(extension))
		return picture;
	return "application/octet-stream";
}

// The overlay folder's files for "/overlay" and everything below it. The rest of the path names a file by
// "/"-separated names, each a plain name: never ".." or ".", never "\" or ":" (which Windows would read as
// separators or a drive), and the file found, links resolved, must lie inside the folder. A path ending in
// "/" names its index.html. False when no such file exists, so the routes may still answer.
bool serveOverlayFile(const std::string &overlayDir, const std::string &path, HttpResponse &res)
{
	if (path.compare(0, 8, "/overlay") != 0 || (path.size() > 8 && path[8] != '/'))
		return false;
	std::string rest = path.size() > 9 ? path.substr(9) : std::string();
	if (rest.empty() || rest.back() == '/')
		rest += "index.html";
	if (rest.find_first_of("\\:") != std::string::npos)
		return false;
	std::filesystem::path file = pathFromUtf8(overlayDir);
	size_t start = 0;
	while (start <= rest.size()) {
		const size_t end = std::min(rest.find('/', start), rest.size());
		const std::string name = rest.substr(start, end - start);
		if (name.empty() || name == "." || name == "..")
			return false;
		const std::filesystem::path part = pathFromUtf8(name);
		if (part.empty() || part.has_root_name() || part.has_root_directory())
			return false;
		file /= part;
		start = end + 1;
	}
	std::error_code error;
	const auto folder = std::filesystem::weakly_canonical(pathFromUtf8(overlayDir), error);
	if (error)
		return false;
	const auto resolved = std::filesystem::weakly_canonical(file, error);
	if (error || !liesInside(resolved, folder))
		return false;
	auto opened = std::make_shared<OpenedFile>();
	if (!opened->open(pathToUtf8(resolved)))
		return false;
	answerWhole(res, opened, overlayContentType(rest));
	return true;
}

void handleOverlayIndex(const std::string &overlayDir, HttpResponse &res)
{
	auto file = std::make_shared<OpenedFile>();
	if (!file->open(pathToUtf8(pathFromUtf8(overlayDir) / "index.html"))) {
		notFound(res, "overlay missing");
		return;
	}
	answerWhole(res, file, "text/html; charset=utf-8");
}

Reply mediaReply(Player &player, BlockingPool &files, const HttpRequest &req)
{
	std::string path, cover;
	if (!player.findTrackById(req.match, path, cover)) {
		HttpResponse res;
		notFound(res, "Not found");
		return res;
	}
	return trackFileReply(files, req, path);
}

Reply coverReply(Player &player, BlockingPool &files, const HttpRequest &req)
{
	std::string path, cover;
	if (!player.findTrackById(req.match, path, cover) || cover.empty()) {
		HttpResponse res;
		notFound(res, "Not found");
		return res;
	}
	return trackFileReply(files, req, cover);
}

// A track's art: its folder's cover when it has one, else the picture in its own tags. Read when asked,
// never during the scan, on a file thread; the picture's bytes are served from where they were read.
Reply artReply(Player &player, BlockingPool &files, const HttpRequest &req)
{
	std::string path, cover;
	if (!player.findTrackById(req.match, path, cover)) {
		HttpResponse res;
		notFound(res, "Not found");
		return res;
	}
	if (!cover.empty())
		return trackFileReply(files, req, cover);
	auto picture = std::make_shared<EmbeddedPicture>();
	auto found = std::make_shared<bool>(false);
	DeferredReply deferred;
	deferred.start = [&files, path, picture, found](std::function<void()> done) {
		if (!files.submit([path, picture, found, done] {
			    *found = readEmbeddedPicture(path, *picture);
			    done();
		    }))
			done();
	};
	HttpRequest ranges;
	ranges.headers = req.headers;
	deferred.finish = [picture, found, ranges](HttpResponse &res) {
		if (!*found) {
			notFound(res, "Not found");
			return;
		}
		answerBytes(ranges, res, picture->size(), picture->mimeType(),
			    [picture](uint64_t offset, char *to, size_t n) {
				    if (offset >= picture->size())
					    return int64_t(0);
				    const size_t count = std::min<uint64_t>(n, picture->size() - offset);
				    std::memcpy(to, picture->data() + offset, count);
				    return static_cast<int64_t>(count);
			    });
	};
	return deferred;
}
