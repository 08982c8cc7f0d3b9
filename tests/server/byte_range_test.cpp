/*
 * Checks how a Range header is turned into a part of a file, first on resolveByteRange() alone and
 * then through GET /media/<id>. A header leads to one of three outcomes: a part (206), a refusal
 * (416), or the whole file (200) when it is malformed or asks for several ranges. Both tests use a
 * size of 160548 bytes, so the numbers in the one table can be compared with those in the other.
 */
#include "server/byte_range.h"
#include "server_fixture.h"
#include "support/sockets.h"

#include <gtest/gtest.h>

namespace {

// Rows that do not expect Partial leave out first and length, which are then zero and are not
// compared.
struct RangeCase
{
	const char *header;
	uint64_t size;
	ByteRange::Kind kind;
	uint64_t first;
	uint64_t length;
};

} // namespace

// Both ends of a range are inclusive: 0-999 is 1000 bytes, and 150000-200000 ends at byte 160547,
// which leaves 160548 - 150000 = 10548.
TEST(ByteRange, OneRangeIsHonouredClampedOrRefused)
{
	const RangeCase cases[] = {
		{"bytes=0-999", 160548, ByteRange::Partial, 0, 1000},
		{"bytes=1000-1999", 160548, ByteRange::Partial, 1000, 1000},
		{"bytes=150000-200000", 160548, ByteRange::Partial, 150000, 10548}, // end clamped to the file
		{"bytes=160547-", 160548, ByteRange::Partial, 160547, 1},
		{"bytes=0-", 160548, ByteRange::Partial, 0, 160548},
		{"bytes=-500", 160548, ByteRange::Partial, 160048, 500},
		{"bytes=-999999", 160548, ByteRange::Partial, 0, 160548}, // a suffix longer than the file
		{"bytes=5-5", 10, ByteRange::Partial, 5, 1},
		{"BYTES = 2-3", 10, ByteRange::Partial, 2, 2},
		{"bytes=0-99999999999999999999999", 10, ByteRange::Partial, 0, 10},
		{"bytes=99999999-", 160548, ByteRange::Unsatisfiable},
		{"bytes=160548-", 160548, ByteRange::Unsatisfiable},
		{"bytes=99999999999999999999999-", 160548, ByteRange::Unsatisfiable},
		{"bytes=-0", 160548, ByteRange::Unsatisfiable},
		{"bytes=0-", 0, ByteRange::Unsatisfiable},
		{"bytes=-5", 0, ByteRange::Unsatisfiable},
		{"bytes=0-,0-", 160548, ByteRange::Whole}, // several ranges: the whole file
		{"bytes=0-1,2-3", 160548, ByteRange::Whole},
		{"bytes=5-1", 160548, ByteRange::Whole}, // reversed: ignored
		{"bytes=a-b", 160548, ByteRange::Whole},
		{"bytes=-", 160548, ByteRange::Whole},
		{"bytes=1", 160548, ByteRange::Whole},
		{"items=0-1", 160548, ByteRange::Whole},
		{"", 160548, ByteRange::Whole},
	};
	for (const RangeCase &c : cases) {
		const ByteRange r = resolveByteRange(c.header, c.size);
		EXPECT_EQ(r.kind, c.kind) << c.header;
		if (c.kind == ByteRange::Partial) {
			EXPECT_EQ(r.first, c.first) << c.header;
			EXPECT_EQ(r.length, c.length) << c.header;
		}
	}
}

// Over HTTP, on a file of 160,548 bytes: what the headers promise is what arrives, and no answer holds
// more bytes than the file.
TEST_F(ServerTest, RangeAnswersMatchTheirHeaders)
{
	// Multiplying by 7 gives neighbouring bytes different values, and the pattern repeats after
	// 256 bytes, so a part cut one byte too early or late does not match.
	std::string bytes(160548, '\0');
	for (size_t i = 0; i < bytes.size(); i++)
		bytes[i] = static_cast<char>(i * 7);
	fixtures::writeText(root / "Album/track.flac", bytes);
	Track t;
	t.id = "T";
	t.path = fixtures::u8(root / "Album/track.flac");
	std::string message;
	installLibrary(player, {t}, message);

	// Builds 500 ranges that lie apart and inside the file: 0-0, 300-450, 600-750, up to
	// 149700-149850. Each could be served alone, so the whole file comes back because there are
	// several.
	std::string many = "bytes=0-0";
	for (int i = 1; i < 500; i++)
		many += "," + std::to_string(i * 300) + "-" + std::to_string(i * 300 + 150);
	const struct
	{
		std::string range;
		int status;
		std::string contentRange;
		size_t first, length;
	} cases[] = {
		{"bytes=150000-200000", 206, "bytes 150000-160547/160548", 150000, 10548},
		{"bytes=0-999", 206, "bytes 0-999/160548", 0, 1000},
		{"bytes=-100", 206, "bytes 160448-160547/160548", 160448, 100},
		{"bytes=99999999-", 416, "bytes */160548", 0, 0},
		{"bytes=0-,0-", 200, "", 0, 160548},
		{many, 200, "", 0, 160548},
	};
	for (const auto &c : cases) {
		auto res = client->Get("/media/T", {{"Range", c.range}});
		ASSERT_TRUE(res) << c.range.substr(0, 40);
		EXPECT_EQ(res->status, c.status) << c.range.substr(0, 40);
		// A missing header reads as an empty string, so the rows with "" expect no Content-Range
		// at all.
		EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange) << c.range.substr(0, 40);
		EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.length)) << c.range.substr(0, 40);
		// For the 416 row this is substr(0, 0), so the body must be empty. The labels are cut to
		// 40 characters because the header with 500 ranges is very long.
		EXPECT_EQ(res->body, bytes.substr(c.first, c.length)) << c.range.substr(0, 40);
	}
}
