// A Range header against a file size (the first eight bytes): whatever it asks, the answer stays within
// the file.

#include "json_check.h"
#include "server/byte_range.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint64_t fileSize = 0;
	if (size >= 8) {
		std::memcpy(&fileSize, data, 8);
		data += 8;
		size -= 8;
	}
	fileSize %= uint64_t(1) << 50;
	const std::string header(reinterpret_cast<const char *>(data), size);
	const ByteRange r = resolveByteRange(header, fileSize);
	if (r.kind == ByteRange::Partial) {
		fuzzcheck::require(r.length >= 1, "a range holds a byte");
		fuzzcheck::require(r.first < fileSize, "a range starts in the file");
		fuzzcheck::require(r.length <= fileSize - r.first, "a range ends in the file");
	}
	return 0;
}
