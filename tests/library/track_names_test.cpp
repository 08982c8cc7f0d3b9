/*
 * Checks where a track's title and album come from under each setting of the tag names option.
 * Real audio files are made, their tags rewritten through TagLib, and the same entries scanned
 * once with each setting. The two libraries are then compared index by index, which needs both
 * scans to give the same order; the comparison of ids confirms that they do.
 */
#include "library/audio_files.h"
#include "library/loader.h"
#include "library/tag_reader.h"
#include "support/fixtures.h"
#include "support/tracks.h"

#include <gtest/gtest.h>

#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>

using fixtures::makeAudio;
using fixtures::TempDir;
using fixtures::u8;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Writes title and album tags (an empty text removes the tag) into a real file of any of the seven kinds.
void tag(const fs::path &path, const std::string &title, const std::string &album)
{
	// Declared before the file that reads through it, so it is destroyed after it.
	TagLib::FileStream stream(path.c_str());
	auto file = openTagFile(&stream, asciiLower(path.extension().u8string()));
	// A failed assertion leaves only this helper; the calling test goes on.
	ASSERT_TRUE(file && file->isValid()) << path;
	// Starts from the tags already there, because setProperties replaces the whole set and the
	// artist must survive.
	TagLib::PropertyMap map = file->properties();
	map.erase("TITLE");
	map.erase("ALBUM");
	if (!title.empty())
		map.insert("TITLE", TagLib::StringList(TagLib::String(title, TagLib::String::UTF8)));
	if (!album.empty())
		map.insert("ALBUM", TagLib::StringList(TagLib::String(album, TagLib::String::UTF8)));
	file->setProperties(map);
	ASSERT_TRUE(file->save()) << path;
}

// The library a settings update installs, walked in order.
std::vector<Track> scanned(const std::vector<std::string> &entries, bool tagNames)
{
	MusicServer player;
	ScanOptions options;
	options.tagNames = tagNames;
	const uint64_t ticket = player.loader().requestPlaylist(entries, false, true, options);
	PlaylistOutcome outcome;
	// The request is finished elsewhere, so the queue may be read only after this wait. EXPECT is
	// used because ASSERT cannot return from a function with a result.
	EXPECT_TRUE(player.loader().playlistOutcome(ticket, outcome, fixtures::scaled(10000ms)));
	std::vector<Track> tracks;
	const int n = player.snapshot().queueLength;
	for (int i = 0; i < n; i++) {
		tracks.push_back(player.snapshot().track);
		player.next();
	}
	return tracks;
}

} // namespace

// For every kind of file: the tags' title and album with "tags", each falling back to the file's and
// folder's names when the tag is empty; the file's and folder's names with "files", whatever the tags.
TEST(TrackNames, FromTagsWithFallbackForEveryKind)
{
	TempDir dir;
	for (const char *ext : audioExtensions) {
		const std::string e = ext;
		makeAudio(dir / ("Folder Album/1 both" + e));
		// The extension is part of the title, so a title taken from a file of another kind would
		// show.
		tag(dir / ("Folder Album/1 both" + e), "Title \xC3\xA9" + e, "Tag Album");
		makeAudio(dir / ("Folder Album/2 title only" + e));
		tag(dir / ("Folder Album/2 title only" + e), "  Only" + e + " ", "");
		makeAudio(dir / ("Folder Album/3 none" + e));
		tag(dir / ("Folder Album/3 none" + e), "", "");
	}
	makeAudio(dir / "single.flac");
	tag(dir / "single.flac", "Single Title", "Single Album");
	const std::vector<std::string> entries{u8(dir / "Folder Album"), u8(dir / "single.flac")};

	const std::vector<Track> byTags = scanned(entries, true);
	const std::vector<Track> byFiles = scanned(entries, false);
	// Seven kinds with three files each, and the single: 22 tracks.
	ASSERT_EQ(byTags.size(), 7u * 3 + 1);
	ASSERT_EQ(byFiles.size(), byTags.size());
	for (size_t i = 0; i < byTags.size(); i++) {
		const Track &t = byTags[i];
		const Track &f = byFiles[i];
		const std::string name = fs::u8path(t.path).filename().u8string();
		const std::string ext = fileExtension(name);
		EXPECT_EQ(t.artist, fixtures::kArtist) << name;
		EXPECT_EQ(f.title, fs::u8path(t.path).stem().u8string()) << name;
		EXPECT_EQ(t.id, f.id);
		EXPECT_EQ(t.single, f.single) << name;
		if (name == "single.flac") {
			EXPECT_EQ(t.title, "Single Title");
			EXPECT_EQ(t.album, "Single Album");
			// Named directly, the file has no album under file names; its folder is not used.
			EXPECT_EQ(f.album, "");
		} else if (name.rfind("1 both", 0) == 0) {
			EXPECT_EQ(t.title, "Title \xC3\xA9" + ext) << name;
			EXPECT_EQ(t.album, "Tag Album") << name;
			EXPECT_EQ(f.album, "Folder Album") << name;
		} else if (name.rfind("2 title only", 0) == 0) {
			EXPECT_EQ(t.title, "Only" + ext) << name << ": trimmed";
			EXPECT_EQ(t.album, "Folder Album") << name;
		} else {
			// With empty tags both settings give the file name without its extension, such as "3
			// none".
			EXPECT_EQ(t.title, f.title) << name;
			EXPECT_EQ(t.album, "Folder Album") << name;
		}
	}
}
