#include "plugin_fixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace plugintest;
namespace fs = std::filesystem;

// Song requests in real libobs: kept across a restart of OBS, their settings applied while the music
// plays, and the requester where the outlets show the track.

namespace {

// The rows the module keeps for a source, "path|requester" in order.
std::vector<std::string> keptRows(const fs::path &db, const char *source)
{
	std::vector<std::string> rows;
	sqlite3 *handle = nullptr;
	if (sqlite3_open_v2(fixtures::u8(db).c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
		sqlite3_stmt *st = nullptr;
		if (sqlite3_prepare_v2(handle, "SELECT path, requester FROM requests WHERE source=?1 ORDER BY place",
				       -1, &st, nullptr) == SQLITE_OK) {
			sqlite3_bind_text(st, 1, source, -1, SQLITE_TRANSIENT);
			while (sqlite3_step(st) == SQLITE_ROW)
				rows.push_back(fs::path(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)))
						       .filename()
						       .string() +
					       "|" + reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
		}
		sqlite3_finalize(st);
	}
	sqlite3_close(handle);
	return rows;
}

} // namespace

class SongRequests : public PluginTest
{
protected:
	void SetUp() override {}
	fixtures::TempDir dir;

	std::string post(obs_source_t *source, const std::string &path, const std::string &body, int &status)
	{
		httplib::Client client("127.0.0.1", serverPort(source));
		auto res = client.Post(path.c_str(), body, "application/json");
		status = res ? res->status : 0;
		return res ? res->body : std::string();
	}

	HostSetup setup() const
	{
		HostSetup s;
		s.configDir = fixtures::u8(dir / "config");
		return s;
	}
	obs_source_t *makeSource(obs_data_t *settings = nullptr)
	{
		for (const char *name : {"a.mp3", "b.mp3", "c.mp3"})
			if (!fs::exists(dir / "music" / name))
				fixtures::makeAudio(dir / "music" / name);
		if (!settings)
			settings = settingsFor({fixtures::u8(dir / "music")}, false, true);
		obs_source_t *source = createSource(settings);
		EXPECT_TRUE(waitFor([&] { return state(source).find("\"title\":\"a\"") != std::string::npos; }));
		return source;
	}
};

// The queue is kept in the module's library database (a file in OBS's module configuration) and read back
// by the source of that name when it is made again, as at OBS's next start. (libobs itself is not started
// twice in one process: OBS 32's does not start again after a shutdown.)
TEST_F(SongRequests, TheQueueIsKeptInTheLibraryDatabaseAndComesBack)
{
	ASSERT_NO_FATAL_FAILURE(startHost(setup()));
	obs_source_t *source = makeSource();
	int status = 0;
	post(source, "/api/request", R"({"query":"c","requester":"ann"})", status);
	ASSERT_EQ(status, 200);
	post(source, "/api/request", R"({"query":"b","requester":"bob"})", status);
	ASSERT_EQ(status, 200);
	const fs::path db = dir / "config" / "vesper-music-view" / "library.db";
	ASSERT_TRUE(waitFor([&] { return keptRows(db, "music").size() == 2; })) << "kept in the library database";
	EXPECT_EQ(keptRows(db, "music"), (std::vector<std::string>{"c.mp3|ann", "b.mp3|bob"}));

	// The source goes (as when OBS quits) and comes back under its name.
	sources.erase(std::find(sources.begin(), sources.end(), source));
	obs_source_release(source);
	obs_wait_for_destroy_queue();
	source = makeSource();
	ASSERT_TRUE(waitFor([&] {
		const std::string list = request(source, "GET", "/api/requests");
		return list.find("\"position\":1,\"requester\":\"ann\",\"track\":{\"id\"") != std::string::npos &&
		       list.find("\"position\":2,\"requester\":\"bob\"") != std::string::npos;
	})) << request(source, "GET", "/api/requests");
	// Played, it leaves the kept queue too.
	control(source, "{\"cmd\":\"next\"}");
	ASSERT_TRUE(waitFor([&] { return keptRows(db, "music").size() == 1; }));
	EXPECT_EQ(keptRows(db, "music"), (std::vector<std::string>{"b.mp3|bob"}));
}

TEST_F(SongRequests, SettingsApplyWhileTheMusicPlaysAndTheOutletsNameTheRequester)
{
	ASSERT_NO_FATAL_FAILURE(startHost(HostSetup{}));
	obs_data_t *settings = settingsFor({fixtures::u8(dir / "music")}, false, true, "always_play");
	obs_data_set_string(settings, "now_playing_folder", fixtures::u8(dir / "out").c_str());
	obs_source_t *source = makeSource(settings);
	obs_source_media_play_pause(source, false);
	ASSERT_TRUE(waitFor([&] { return state(source).find("\"playing\":true") != std::string::npos; }));

	// Off: refused, and the music plays on (no rescan, no stop).
	obs_data_t *off = obs_data_create(); // applied over the source's settings
	obs_data_set_bool(off, "requests_enabled", false);
	updateSource(source, off);
	int status = 0;
	EXPECT_EQ(post(source, "/api/request", R"({"query":"c","requester":"ann"})", status),
		  "{\"error\":\"Song requests are off\"}");
	EXPECT_EQ(status, 409);
	EXPECT_NE(state(source).find("\"playing\":true"), std::string::npos);
	obs_data_t *on = obs_data_create();
	obs_data_set_bool(on, "requests_enabled", true);
	obs_data_set_int(on, "requests_per_requester", 1);
	updateSource(source, on);
	post(source, "/api/request", R"({"query":"c","requester":"<ann>"})", status);
	EXPECT_EQ(status, 200);
	EXPECT_EQ(post(source, "/api/request", R"({"query":"b","requester":"<ann>"})", status),
		  "{\"error\":\"You already have 1 songs in the queue\"}");

	control(source, "{\"cmd\":\"next\"}");
	const fs::path json = dir / "out" / "now-playing.json";
	const auto read = [&] {
		std::ifstream in(json, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	};
	ASSERT_TRUE(waitFor([&] { return read().find("\"requester\":\"<ann>\"") != std::string::npos; })) << read();
	EXPECT_NE(read().find("\"title\":\"c\""), std::string::npos);
	control(source, "{\"cmd\":\"next\"}");
	ASSERT_TRUE(waitFor([&] { return read().find("\"requester\":null") != std::string::npos; })) << read();
}
