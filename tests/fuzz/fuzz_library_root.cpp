// A library request body, any bytes: the root read from it is the text between the quotes after "root",
// with escapes reduced, never longer than that text.

#include "json_check.h"
#include "server/routes.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string body(reinterpret_cast<const char *>(data), size);
	const std::string root = readLibraryRoot(body);
	fuzzcheck::require(root.size() <= body.size(), "the root comes out of the body");
	if (!root.empty())
		fuzzcheck::require(body.find("\"root\"") != std::string::npos, "a root needs its key");
	return 0;
}
