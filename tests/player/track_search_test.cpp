/*
 * Checks how a search query is matched and ranked over a small library. Rows become a TrackList,
 * TrackSearch is built on it, and search returns track positions, best first, which the helper
 * turns into one line of titles. Folding is tested apart, as it decides which spellings count as
 * equal.
 */
#include "player/track_search.h"

#include <gtest/gtest.h>

namespace {

struct Row
{
	const char *title, *artist, *album, *file;
};

std::shared_ptr<const TrackList> library(const std::vector<Row> &rows)
{
	TrackList::Builder builder;
	for (const Row &r : rows) {
		Track t;
		t.title = r.title;
		t.artist = r.artist;
		t.album = r.album;
		t.path = std::string("/music/") + r.file;
		// The file name doubles as the id, so each row needs its own.
		t.id = r.file;
		builder.add(t);
	}
	return builder.finish();
}

// Joins the titles in rank order with "|", so one comparison checks both the matches and their
// order; no match gives an empty string.
std::string titles(const TrackSearch &search, const char *query, size_t limit = 10)
{
	std::string out;
	for (size_t position : search.search(query, limit))
		out += (out.empty() ? "" : "|") + search.tracks()->track(position).title;
	return out;
}

} // namespace

TEST(TrackSearch, FoldsCaseAndAccents)
{
	const std::pair<const char *, const char *> cases[] = {
		{"Caf\xc3\xa9 Ol\xc3\xa9", "cafe ole"},
		{"\xc3\x86on Stra\xc3\x9f"
		 "e",
		 "aeon strasse"},
		{"\xc3\x85NGSTR\xc3\x96M \xc5\x81\xc3\xb3"
		 "d\xc5\xba",
		 "angstrom lodz"},
		{"Cafe\xcc\x81", "cafe"}, // a combining accent
		{"\xe5\xa4\x9c\xe3\x81\xae ABC", "\xe5\xa4\x9c\xe3\x81\xae abc"},
		{"\xff broken", "\xff broken"},
	};
	for (const auto &[text, folded] : cases)
		EXPECT_EQ(foldForSearch(text), folded) << text;
}

TEST(TrackSearch, EveryWordSomewhereBestFirst)
{
	// Row order matters: it settles ties between equal matches.
	const TrackSearch search(library({
		{"Night Drive", "Ann Artist", "Coastline", "01 Night Drive.mp3"},
		{"Harbour Lights", "Night Owls", "Coastline", "02.mp3"},
		{"Caf\xc3\xa9 Ol\xc3\xa9", "Bob", "Tropical Nights", "03.mp3"},
		{"Drive", "Ann Artist", "Roads", "04.mp3"},
		{"Untitled", "Someone", "Else", "nightdrive-demo.flac"},
		{"A Midnight Drive", "Carla", "Roads", "06.mp3"},
	}));
	EXPECT_EQ(titles(search, "cafe ole"), "Caf\xc3\xa9 Ol\xc3\xa9") << "accents and case left out";
	// Words match inside other words: "night" is found in Midnight and in the file name
	// nightdrive-demo. Harbour Lights has only "night", in its artist, so it drops out.
	EXPECT_EQ(titles(search, "  NIGHT   drive "), "Night Drive|A Midnight Drive|Untitled")
		<< "every word, any case";
	// A title beginning with the word beats one that holds it, then artist, album, file name.
	EXPECT_EQ(titles(search, "night"),
		  "Night Drive|A Midnight Drive|Harbour Lights|Caf\xc3\xa9 Ol\xc3\xa9|Untitled");
	EXPECT_EQ(titles(search, "drive"), "Drive|Night Drive|A Midnight Drive|Untitled") << "the exact title first";
	EXPECT_EQ(titles(search, "ann drive"), "Night Drive|Drive") << "words in different fields; equals in order";
	EXPECT_EQ(titles(search, "demo"), "Untitled") << "the file name";
	// The limit cuts after ranking, leaving the first two of the five above.
	EXPECT_EQ(titles(search, "night", 2), "Night Drive|A Midnight Drive");
	EXPECT_EQ(titles(search, "nothing here"), "");
	// A blank query finds nothing, not everything.
	EXPECT_EQ(titles(search, "   "), "");
	EXPECT_EQ(titles(TrackSearch(TrackList::emptyList()), "night"), "");
}
