// A playlist file's text, any bytes, as .m3u, .m3u8 or .pls (the first byte chooses): every item is one
// trimmed, non-empty line no longer than the text could make it, and resolving and checking it is safe.

#include "json_check.h"
#include "library/playlist_file.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	const char *const extensions[] = {".m3u", ".m3u8", ".pls"};
	const std::string extension = extensions[data[0] % 3];
	const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
	size_t total = 0;
	for (const std::string &item : parsePlaylistText(text, extension)) {
		fuzzcheck::require(!item.empty(), "no empty item");
		fuzzcheck::require(item.find_first_of("\r\n") == std::string::npos, "one line per item");
		fuzzcheck::require(item.front() != ' ' && item.back() != ' ', "items are trimmed");
		if (extension != ".pls")
			fuzzcheck::require(item.front() != '#', "comments are left out");
		total += item.size();
		resolvePlaylistItem("/music/lists/list" + extension, item);
		sameHost("\\\\nas\\lists\\list.m3u", item);
		isPlaylistUrl(item);
	}
	// Latin-1 doubles a byte at most; UTF-16 makes at most three bytes of two.
	fuzzcheck::require(total <= 2 * text.size(), "items come out of the text");
	return 0;
}
