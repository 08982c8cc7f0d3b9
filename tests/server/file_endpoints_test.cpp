/*
 * Tests the server's file answers: the content type picked from a path's extension, then tracks
 * under /media/ and covers under /cover/ as a real HTTP client sees them. The fixture puts a small
 * library on disk, loads it as the playlist and works out the ids of its two tracks. Files are
 * removed or replaced only after that load, so their ids still belong to loaded tracks while the
 * disk behind them has changed.
 */
#include "player/track_path.h"
#include "support/library_reads.h"
#include "library/track_metadata.h"
#include "server/routes.h"
#include "server/server_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <fstream>
#include <iterator>

namespace {

// Reads in binary mode so the bytes compare exactly with an HTTP body.
std::string readFile(const std::filesystem::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(ContentType, ByExtension)
{
	// Letter case does not matter, and only the last path component counts: /a.mp3/noext has no
	// extension, and neither has /a/.mp3, whose dot starts the name. Rows without a known
	// extension, .htm among them, give application/octet-stream.
	const struct
	{
		const char *path;
		const char *type;
	} cases[] = {
		{"/a/x.html", "text/html; charset=utf-8"},
		{"/a/x.js", "application/javascript; charset=utf-8"},
		{"/a/x.css", "text/css; charset=utf-8"},
		{"/a/cover.png", "image/png"},
		{"/a/cover.jpg", "image/jpeg"},
		{"/a/cover.JPEG", "image/jpeg"},
		{"/a/cover.webp", "image/webp"},
		{"/a/x.mp3", "audio/mpeg"},
		{"/a/x.FLAC", "audio/flac"},
		{"/a/x.m4a", "audio/mp4"},
		{"/a/x.aac", "audio/aac"},
		{"/a/x.wav", "audio/wav"},
		{"/a/x.ogg", "audio/ogg"},
		{"/a/x.opus", "audio/ogg"},
		{"/a/x.htm", "application/octet-stream"},
		{"/a/.mp3", "application/octet-stream"},
		{"/a/noext", "application/octet-stream"},
		{"/a.mp3/noext", "application/octet-stream"},
		{"C:\\a.mp3\\x.wav", "audio/wav"},
		{"/a/x.", "application/octet-stream"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(contentTypeForPath(c.path), c.type) << c.path;
}

class FileEndpoints : public ServerTest
{
protected:
	void SetUp() override
	{
		ServerTest::SetUp();
		fixtures::makeAudio(root / "Album/song.FLAC");
		fixtures::writeText(root / "Album/cover.webp", "webp-bytes");
		fixtures::makeAudio(root / "Music/single.mp3");
		player.setShuffle(false);
		std::string message;
		// A fatal failure in SetUp keeps the test body from running, so no test goes on with empty
		// ids.
		ASSERT_TRUE(player.setPlaylist({fixtures::u8(root / "Album"), fixtures::u8(root / "Music")}, message));
		albumId = encodeTrackId(fixtures::u8(root / "Album/song.FLAC"));
		singleId = encodeTrackId(fixtures::u8(root / "Music/single.mp3"));
	}
	std::string albumId, singleId;
};

TEST_F(FileEndpoints, MediaServesTheWholeFile)
{
	for (const auto &[id, file, type] : {std::tuple{albumId, "Album/song.FLAC", "audio/flac"},
					     std::tuple{singleId, "Music/single.mp3", "audio/mpeg"}}) {
		auto res = client->Get("/media/" + id);
		ASSERT_TRUE(res);
		EXPECT_EQ(res->status, 200);
		EXPECT_EQ(res->get_header_value("Content-Type"), type);
		EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
		EXPECT_EQ(res->body, readFile(root / file));
	}
}

TEST_F(FileEndpoints, CoverByTrackId)
{
	auto res = client->Get("/cover/" + albumId);
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	// The id names the track, yet the type is that of cover.webp, the image lying in the track's
	// folder.
	EXPECT_EQ(res->get_header_value("Content-Type"), "image/webp");
	EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
	EXPECT_EQ(res->body, "webp-bytes");
}

TEST_F(FileEndpoints, NotFound)
{
	std::filesystem::remove(root / "Music/single.mp3");
	// In turn: an id one character short, an unknown id, a track whose folder has no cover, an
	// unknown id for a cover, and a loaded track whose file was just removed.
	for (const std::string &path :
	     std::vector<std::string>{"/media/" + albumId.substr(0, albumId.size() - 1), "/media/unknown",
				      "/cover/" + singleId, "/cover/unknown", "/media/" + singleId}) {
		auto res = client->Get(path);
		ASSERT_TRUE(res) << path;
		EXPECT_EQ(res->status, 404) << path;
		EXPECT_EQ(res->body, "Not found") << path;
		EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain") << path;
		EXPECT_FALSE(res->has_header("Cache-Control")) << path;
	}
}

TEST_F(FileEndpoints, FolderInPlaceOfAFileIsNotFound)
{
	std::filesystem::remove(root / "Album/cover.webp");
	std::filesystem::create_directory(root / "Album/cover.webp");
	auto res = client->Get("/cover/" + albumId);
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 404);
	EXPECT_EQ(res->body, "Not found");
}

#ifndef _WIN32
// A track file swapped for a FIFO since the scan: found missing at once, where a plain open would wait for
// a writer for ever and hold the thread.
TEST_F(FileEndpoints, FifoInPlaceOfAFileIsNotFoundAtOnce)
{
	std::filesystem::remove(root / "Music/single.mp3");
	ASSERT_EQ(mkfifo((root / "Music/single.mp3").c_str(), 0644), 0);
	// Should the server block on the FIFO, the request gives up after 3 seconds without a result
	// and the assertion below fails.
	client->set_read_timeout(3, 0);
	const auto start = std::chrono::steady_clock::now();
	auto res = client->Get("/media/" + singleId);
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 404);
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}
#endif

#ifndef _WIN32 // names there are UTF-16: every one converts
// Names are bytes: a file whose name is not UTF-8 plays under its byte-exact id, and the state document
// shows the name with replacement characters.
TEST_F(FileEndpoints, NamesThatAreNotUtf8)
{
	fixtures::makeAudio(root / "Latin/Caf\xe9.mp3");
	std::string message;
	ASSERT_TRUE(player.loadRoot(fixtures::u8(root / "Latin"), message)) << message;
	const std::string state = client->Get("/api/state")->body;
	// The byte E9 followed by a dot is not valid UTF-8; in the title it turns into EF BF BD, the
	// replacement character U+FFFD.
	EXPECT_NE(state.find("\"title\":\"Caf\xEF\xBF\xBD\""), std::string::npos) << state;
	// Encoded from the raw bytes, so the id still leads to the file although the title has lost
	// its last letter.
	const std::string id = encodeTrackId(fixtures::u8(root / "Latin/Caf\xe9.mp3"));
	EXPECT_NE(state.find("\"id\":\"" + id + "\""), std::string::npos) << state;
	auto res = client->Get("/media/" + id);
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	EXPECT_EQ(res->body, readFile(root / "Latin/Caf\xe9.mp3"));
}
#endif

TEST_F(FileEndpoints, RangeRequestsAreAnsweredFromTheFile)
{
	const std::string whole = readFile(root / "Album/song.FLAC");
	ASSERT_GT(whole.size(), 3000u);
	// Both ends of a range count, so 0-999 is 1000 bytes. For a file of 3001 bytes, -500 starts at
	// 2501 and 2500- yields the last 501.
	const struct
	{
		const char *range;
		size_t from, length;
	} cases[] = {
		{"bytes=0-999", 0, 1000},
		{"bytes=1000-1999", 1000, 1000},
		{"bytes=-500", whole.size() - 500, 500},
		{"bytes=2500-", 2500, whole.size() - 2500},
	};
	for (const auto &c : cases) {
		auto res = client->Get("/media/" + albumId, {{"Range", c.range}});
		ASSERT_TRUE(res) << c.range;
		EXPECT_EQ(res->status, 206) << c.range;
		EXPECT_EQ(res->body, whole.substr(c.from, c.length)) << c.range;
		EXPECT_EQ(res->get_header_value("Content-Type"), "audio/flac") << c.range;
	}
}

TEST_F(FileEndpoints, EmptyFileIsAnEmptyAnswer)
{
	// Emptied after the scan: the track is still known and its file exists, so the answer is 200
	// with no bytes, not 404.
	std::ofstream(root / "Album/song.FLAC", std::ios::trunc).close();
	auto res = client->Get("/media/" + albumId);
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	EXPECT_EQ(res->body, "");
}

TEST_F(FileEndpoints, HeadSendsNoBody)
{
	auto res = client->Head("/media/" + albumId);
	ASSERT_TRUE(res);
	EXPECT_EQ(res->status, 200);
	EXPECT_EQ(res->body, "");
	// HEAD tells the length GET would send, though no byte of the body follows.
	EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(readFile(root / "Album/song.FLAC").size()));
}
