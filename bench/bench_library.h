#pragma once

// Benchmark libraries of real tagged files, made once and kept in the user's cache folder: artists of ten
// albums, albums of 20 tracks with a cover, as a streamer's music folder looks.

#include "support/fixtures.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace benchlib {

namespace fs = std::filesystem;

inline fs::path cacheRoot()
{
	const char *cache = std::getenv("XDG_CACHE_HOME");
	const fs::path base = cache && *cache ? fs::path(cache) : fs::path(std::getenv("HOME")) / ".cache";
	return base / "vesper-music-view";
}

inline std::string pad(int value, int width)
{
	std::string text = std::to_string(value);
	return std::string(text.size() < size_t(width) ? size_t(width) - text.size() : 0, '0') + text;
}

// The root of a library of `tracks` files (a multiple of 20), made on first use.
inline fs::path library(int tracks)
{
	const fs::path root = cacheRoot() / ("library-" + std::to_string(tracks));
	const fs::path done = root / ".complete";
	if (fs::exists(done))
		return root;
	std::fprintf(stderr, "making a library of %d tracks in %s ...\n", tracks, root.c_str());
	for (int album = 0; album < tracks / 20; album++) {
		const fs::path folder = root / ("Artist " + pad(album / 10, 4)) / ("Album " + pad(album, 5));
		for (int t = 0; t < 20; t++)
			fixtures::makeAudio(folder / (pad(t + 1, 2) + " Track " + pad(album * 20 + t, 6) + ".mp3"));
		fixtures::writeText(folder / "cover.jpg", "jpg");
	}
	fixtures::writeText(done, "");
	return root;
}

// Empties the page cache (root only), so that the next scan reads the disk. False when not allowed.
inline bool dropCaches()
{
	std::fflush(nullptr);
	if (std::system("sync") != 0)
		return false;
	FILE *f = std::fopen("/proc/sys/vm/drop_caches", "w");
	if (!f)
		return false;
	const bool ok = std::fputs("3\n", f) >= 0;
	return std::fclose(f) == 0 && ok;
}

} // namespace benchlib
