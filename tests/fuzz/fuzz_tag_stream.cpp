// An audio file's bytes, any (the first byte chooses the extension), read for its tags, loudness tags and
// picture through our own stream: no read past what the file holds, no allocation of what a tag merely
// claims (the fuzzer's memory limit catches one), and no name longer than the cap.

#include "json_check.h"
#include "library/embedded_art.h"
#include "library/loudness_tags.h"
#include "library/open_file.h"
#include "library/tag_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// One file of this process's own, rewritten for each input.
const std::string &scratch(const std::string &extension)
{
	static std::string base;
	if (base.empty()) {
		char pattern[] = "/tmp/vesper-fuzz-tags-XXXXXX";
		if (!mkdtemp(pattern))
			std::abort();
		base = pattern;
	}
	static std::string path;
	path = base + "/input" + extension;
	return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	const char *const extensions[] = {".mp3", ".flac", ".m4a", ".aac", ".wav", ".ogg", ".opus"};
	const std::string extension = extensions[data[0] % 7];
	const std::string &path = scratch(extension);
	if (FILE *out = std::fopen(path.c_str(), "wb")) {
		std::fwrite(data + 1, 1, size - 1, out);
		std::fclose(out);
	}
	OpenedFile file;
	if (!file.open(path))
		return 0;
	const TrackTags tags = readTrackTags(file, extension);
	for (const std::string *text : {&tags.artist, &tags.title, &tags.album})
		fuzzcheck::require(text->size() <= kMaxTagTextBytes, "tag text is capped");
	readLoudnessTags(file, extension);
	EmbeddedPicture picture;
	if (readEmbeddedPicture(path, picture))
		fuzzcheck::require(picture.size() <= size, "a picture comes out of the file");
	std::remove(path.c_str());
	return 0;
}
