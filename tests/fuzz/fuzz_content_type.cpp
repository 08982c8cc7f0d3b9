// A path of any bytes gets one of the known content types.

#include "json_check.h"
#include "server/routes.h"

#include <cstdint>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Built on the first call and kept for later inputs. A type that contentTypeForPath newly
	// returns must be added here, charset suffix included, or the check below aborts the run.
	static const std::set<std::string> known = {"text/html; charset=utf-8",
						    "application/javascript; charset=utf-8",
						    "text/css; charset=utf-8",
						    "image/png",
						    "image/jpeg",
						    "image/webp",
						    "audio/mpeg",
						    "audio/flac",
						    "audio/mp4",
						    "audio/aac",
						    "audio/wav",
						    "audio/ogg",
						    "application/octet-stream"};
	// The explicit length keeps NUL bytes in the path.
	const std::string path(reinterpret_cast<const char *>(data), size);
	fuzzcheck::require(known.count(contentTypeForPath(path)) == 1, "a known content type");
	return 0;
}
