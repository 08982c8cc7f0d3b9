/*
 * Builds small audio files, creates a source over them and reads back its JSON state to check
 * which titles, albums and entries the settings give. The files have to exist before the source is
 * created or updated, because that is when the library is scanned. Reading the library also moves
 * the player, so each walk begins wherever the player stands.
 */
#include "plugin_fixture.h"

using namespace plugintest;
namespace fs = std::filesystem;

// The settings that say how the library is read: track names, playlist files as entries.
namespace {

void makeTagged(const fs::path &path, const std::string &title, const std::string &album)
{
	fs::create_directories(path.parent_path());
	std::string tags = " -metadata artist='Tag Artist'";
	// An empty argument leaves the tag out instead of writing an empty one, so the file tests the
	// fallback to file and folder names.
	if (!title.empty())
		tags += " -metadata title='" + title + "'";
	if (!album.empty())
		tags += " -metadata album='" + album + "'";
	fixtures::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.2" + tags + " '" +
		      fixtures::shellPath(path) + "'");
}

} // namespace

class LibrarySettings : public PluginTest
{
protected:
	fixtures::TempDir dir;

	// Titles and albums of the library in play order, walked with the overlay's "next" (the player moves
	// at once, whatever host runs it).
	std::vector<std::pair<std::string, std::string>> library(obs_source_t *source)
	{
		std::vector<std::pair<std::string, std::string>> out;
		const int n = static_cast<int>(jsonNumber(state(source), "queueLength"));
		for (int i = 0; i < n; i++) {
			// One snapshot per step keeps title and album from the same track.
			const std::string s = state(source);
			out.emplace_back(jsonString(s, "title"),
					 jsonHas(s, "\"album\":null") ? "" : jsonString(s, "album"));
			control(source, "{\"cmd\":\"next\"}");
		}
		return out;
	}
};

TEST_F(LibrarySettings, TrackNamesFromTagsOrFromFiles)
{
	makeTagged(dir / "Folder Album/01-track.mp3", "Real Title", "Real Album");
	makeTagged(dir / "Folder Album/02-plain.mp3", "", "");
	obs_data_t *settings = settingsFor({fixtures::u8(dir / "Folder Album")});
	obs_data_set_string(settings, "track_names", "tags");
	obs_source_t *source = createSource(settings);
	using Names = std::vector<std::pair<std::string, std::string>>;
	EXPECT_EQ(library(source), (Names{{"Real Title", "Real Album"}, {"02-plain", "Folder Album"}}));
	// Both files carry this artist, so the check holds wherever the walk left the player.
	EXPECT_TRUE(jsonHas(state(source), "\"artist\":\"Tag Artist\""));

	obs_data_t *files = settingsFor({fixtures::u8(dir / "Folder Album")});
	obs_data_set_string(files, "track_names", "files");
	// The update puts the player back on the first track, so the second walk starts at 01-track
	// again.
	updateSource(source, files);
	EXPECT_EQ(library(source), (Names{{"01-track", "Folder Album"}, {"02-plain", "Folder Album"}}));
}

TEST_F(LibrarySettings, APlaylistFileIsExpandedWhereItStands)
{
	fixtures::makeAudio(dir / "Album/a.mp3");
	fixtures::makeAudio(dir / "Album/b.mp3");
	fixtures::makeAudio(dir / "single.wav");
	// Entries resolve from lists/, with either slash: "..\Album\b.mp3" gives Album/b.mp3. The web
	// address and the missing file add no entry, and the title is "b" from the file name, not "B"
	// from the EXTINF line.
	fixtures::writeText(dir / "lists/evening.m3u",
			    "#EXTM3U\r\n#EXTINF:10,B\r\n..\\Album\\b.mp3\r\nhttps://example.invalid/x.mp3\r\n"
			    "../Album/a.mp3\r\nmissing.mp3\r\n");
	obs_source_t *source =
		createSource(settingsFor({fixtures::u8(dir / "lists/evening.m3u"), fixtures::u8(dir / "single.wav")}));
	using Names = std::vector<std::pair<std::string, std::string>>;
	EXPECT_EQ(library(source), (Names{{"b", ""}, {"a", ""}, {"single", ""}}))
		<< "items of a playlist file are files given one by one";
}
