// Loads a stand-in libavformat before anything else (as a host that links it would have), then asks the
// analysis whether FFmpeg can be used: it must say no, with the expected reason, and not crash.
//   ffmpeg-stand-ins LIBRARY REASON

#include "library/ffmpeg_audio.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
	if (argc != 3 || !dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL)) {
		std::fprintf(stderr, "usage: ffmpeg-stand-ins LIBRARY REASON (%s)\n", dlerror());
		return 2;
	}
	std::string why;
	const bool available = AudioDecoder::available(&why);
	std::printf("available: %d, why: %s\n", available, why.c_str());
	AudioDecoder decoder;
	std::string error;
	const bool opened = decoder.open(argv[1], error);
	std::printf("open: %d, error: %s\n", opened, error.c_str());
	return !available && !opened && why.find(argv[2]) != std::string::npos ? 0 : 1;
}
