// Searching a library of 100,000 tracks (GET /api/search's work, without HTTP): the time to make its search
// text once, and each search's time over 1,000 queries of one to three words (p50, p99), against a bare
// loop that looks for the same first word in the titles only, case and accents as they are.

#include "player/track_search.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

const char *const kWords[] = {"night", "drive", "harbour", "lights", "caf\xc3\xa9", "ol\xc3\xa9", "summer",
			      "rain",  "city",  "blue",    "river",  "echo",        "north",      "velvet",
			      "storm", "glass", "ember",   "tide",   "orbit",       "meadow"};

double ms(std::chrono::steady_clock::duration d)
{
	return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main()
{
	std::mt19937 random(7);
	std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
	TrackList::Builder builder;
	std::vector<std::string> titles;
	for (int i = 0; i < 100000; i++) {
		Track t;
		t.title = std::string(kWords[word(random)]) + " " + kWords[word(random)] + " " + std::to_string(i);
		t.artist = std::string("Artist ") + kWords[word(random)] + " " + std::to_string(i % 3000);
		t.album = std::string("Album ") + kWords[word(random)] + " " + std::to_string(i % 9000);
		t.path = "/music/Artist " + std::to_string(i % 3000) + "/" + t.album + "/" + std::to_string(i) + " " +
			 t.title + ".flac";
		t.id = "id" + std::to_string(i);
		titles.push_back(t.title);
		builder.add(t);
	}
	const std::shared_ptr<const TrackList> tracks = builder.finish();

	const auto made = std::chrono::steady_clock::now();
	const TrackSearch search(tracks);
	std::printf("search text of 100,000 tracks made in %.1f ms\n", ms(std::chrono::steady_clock::now() - made));

	std::vector<double> times, bare;
	size_t found = 0;
	for (int q = 0; q < 1000; q++) {
		std::string query = kWords[word(random)];
		for (int extra = q % 3; extra > 0; extra--)
			query += std::string(" ") + kWords[word(random)];
		auto start = std::chrono::steady_clock::now();
		found += search.search(query, 10).size();
		times.push_back(ms(std::chrono::steady_clock::now() - start));

		const std::string first = query.substr(0, query.find(' '));
		start = std::chrono::steady_clock::now();
		size_t n = 0;
		for (const std::string &title : titles)
			n += title.find(first) != std::string::npos;
		bare.push_back(ms(std::chrono::steady_clock::now() - start));
		found += n == 0;
	}
	const auto at = [](std::vector<double> v, double p) {
		std::sort(v.begin(), v.end());
		return v[static_cast<size_t>(p * (v.size() - 1))];
	};
	std::printf("search: p50 %.2f ms, p99 %.2f ms (bare title loop p50 %.2f ms, p99 %.2f ms; ratio of p50s %.2f)\n",
		    at(times, 0.5), at(times, 0.99), at(bare, 0.5), at(bare, 0.99), at(times, 0.5) / at(bare, 0.5));
	std::printf("(%zu results)\n", found);
	return 0;
}
