/*
 * Checks that TrackList gives back what its Builder was fed, and that lookup by id is exact.
 * Tracks go in through add, finish returns the list, and positions follow the order of adding.
 * Most ids are encoded from the path, but some tracks carry an id of their own, and both kinds
 * must be stored and found alike.
 */
#include "player/track_list.h"
#include "player/track_path.h"

#include <gtest/gtest.h>

namespace {

// Builds a track whose id and title both derive from its path; without an album it counts as a
// single.
Track scanned(const std::string &path, const std::string &album = "", const std::string &cover = "")
{
	Track t;
	t.path = path;
	t.id = encodeTrackId(path);
	t.title = std::string(stemOf(fileNameOf(path)));
	t.album = album;
	t.artist = "Ann Artist";
	t.coverPath = cover;
	t.single = album.empty();
	return t;
}

void expectSame(const Track &a, const Track &b)
{
	EXPECT_EQ(a.id, b.id);
	EXPECT_EQ(a.title, b.title);
	EXPECT_EQ(a.album, b.album);
	EXPECT_EQ(a.artist, b.artist);
	EXPECT_EQ(a.path, b.path);
	EXPECT_EQ(a.coverPath, b.coverPath);
	EXPECT_EQ(a.single, b.single);
}

} // namespace

// Whatever a track holds comes back unchanged, whether its id and title are the path's own or not.
TEST(TrackList, KeepsEveryFieldAsGiven)
{
	std::vector<Track> tracks = {
		scanned("/m/Coastline/Night Drive.mp3", "Coastline", "/m/Coastline/cover.png"),
		scanned("C:\\Tunes\\Hi~.mp3"),
		scanned("no-folder.flac"),
		scanned("/m/.hidden.mp3"),
	};
	// Nothing here can be derived: id and title differ from what the path would give, and the
	// cover lies in another folder.
	Track odd;
	odd.id = "t7";
	odd.title = "Track 7";
	odd.album = "A";
	odd.artist = "";
	odd.path = "/music/t7.mp3";
	odd.coverPath = "/elsewhere/cover.jpg";
	odd.single = false;
	tracks.push_back(odd);
	tracks.push_back(Track()); // all empty

	TrackList::Builder builder;
	for (const Track &t : tracks)
		builder.add(t);
	const auto list = builder.finish();
	ASSERT_EQ(list->size(), tracks.size());
	for (size_t i = 0; i < tracks.size(); i++) {
		expectSame(list->track(i), tracks[i]);
		EXPECT_EQ(list->path(i), tracks[i].path);
		EXPECT_EQ(list->coverPath(i), tracks[i].coverPath);
		EXPECT_EQ(list->id(i), tracks[i].id);
	}
	// The id is URL-safe base64 without padding: 16 path bytes give 22 characters, with "-" where
	// plain base64 has "+".
	EXPECT_EQ(list->track(1).id, "QzpcVHVuZXNcSGl-Lm1wMw");
}

TEST(TrackList, FindsTheFirstTrackOfAnIdByteForByte)
{
	TrackList::Builder builder;
	// Twenty tracks to an album, so track 70 lies in Album 3 (70 / 20). The three added after the
	// loop take positions 1000, 1001 and 1002.
	for (int i = 0; i < 1000; i++)
		builder.add(scanned("/m/Album " + std::to_string(i / 20) + "/" + std::to_string(i) + ".mp3"));
	builder.add(scanned("/m/Album 3/70.mp3")); // a second copy of track 70
	Track explicitId = scanned("/m/x.mp3");
	explicitId.id = "t0";
	builder.add(explicitId);
	builder.add(scanned("ab")); // id YWI
	const auto list = builder.finish();

	for (size_t i = 0; i < 1000; i++)
		ASSERT_EQ(list->find(list->id(i)), static_cast<int64_t>(i));
	EXPECT_EQ(list->find(encodeTrackId("/m/Album 3/70.mp3")), 70) << "the first of two equal ids";
	// idGroup gives the first position with the same id, so the copy at 1000 and the original at
	// 70 share a group.
	EXPECT_EQ(list->idGroup(1000), 70u);
	EXPECT_EQ(list->idGroup(70), 70u);
	EXPECT_NE(list->idGroup(71), 70u);
	EXPECT_EQ(list->find("t0"), 1001);
	EXPECT_EQ(list->find(encodeTrackId("/m/x.mp3")), -1) << "that track's id is t0, not its path's";
	EXPECT_EQ(list->find("YWI"), 1002);
	EXPECT_EQ(list->find("YWJ"), -1) << "decodes to the same bytes, but is another id";
	const std::string id = list->id(5);
	EXPECT_EQ(list->find(id.substr(0, id.size() - 1)), -1) << "a prefix of an id";
	EXPECT_EQ(list->find(id + "A"), -1);
	EXPECT_EQ(list->find(""), -1);
	EXPECT_EQ(TrackList::emptyList()->find(id), -1);
}
