/*
 * Splits the header at its first "=" into unit and range, and the range at its first dash into two
 * trimmed texts, all as views without copying. An empty left text selects the suffix form;
 * otherwise the left number is the start. Text that cannot be read returns the whole file before
 * the size is looked at, so only a well-formed range can come out unsatisfiable.
 */
#include "byte_range.h"

#include <cstdint>

namespace {

bool isSpace(char c)
{
	return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text)
{
	while (!text.empty() && isSpace(text.front()))
		text.remove_prefix(1);
	while (!text.empty() && isSpace(text.back()))
		text.remove_suffix(1);
	return text;
}

// Digits only, at least one; values past 2^64 saturate (they lie beyond any file either way).
bool parseNumber(std::string_view text, uint64_t &value)
{
	if (text.empty())
		return false;
	value = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return false;
		const uint64_t digit = static_cast<uint64_t>(c - '0');
		// Tested before multiplying, so nothing wraps: 1844674407370955161 followed by 5 is
		// exactly UINT64_MAX, followed by 6 it saturates, and further digits leave it there.
		value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
	}
	return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++) {
		char x = a[i], y = b[i];
		if (x >= 'A' && x <= 'Z')
			x = static_cast<char>(x - 'A' + 'a');
		if (y >= 'A' && y <= 'Z')
			y = static_cast<char>(y - 'A' + 'a');
		if (x != y)
			return false;
	}
	return true;
}

} // namespace

ByteRange resolveByteRange(std::string_view header, uint64_t size)
{
	ByteRange whole;
	const size_t equals = header.find('=');
	if (equals == std::string_view::npos || !equalsIgnoringCase(trim(header.substr(0, equals)), "bytes"))
		return whole;
	const std::string_view set = trim(header.substr(equals + 1));
	if (set.empty() || set.find(',') != std::string_view::npos)
		return whole; // several ranges (or an empty list element): the whole file

	const size_t dash = set.find('-');
	if (dash == std::string_view::npos)
		return whole;
	const std::string_view firstText = trim(set.substr(0, dash));
	const std::string_view lastText = trim(set.substr(dash + 1));
	uint64_t first = 0, last = 0;
	ByteRange range;
	if (firstText.empty()) {
		// A suffix: the last n bytes.
		uint64_t n = 0;
		if (!parseNumber(lastText, n))
			return whole;
		// "-0" asks for no bytes and an empty file has none; this also keeps size - 1 below from
		// wrapping.
		if (n == 0 || size == 0) {
			range.kind = ByteRange::Unsatisfiable;
			return range;
		}
		// "-500" gives bytes 500 to 999 of a 1000-byte file, and all of a 200-byte one.
		first = n >= size ? 0 : size - n;
		last = size - 1;
	} else {
		if (!parseNumber(firstText, first))
			return whole;
		if (lastText.empty()) {
			last = UINT64_MAX;
		} else if (!parseNumber(lastText, last) || last < first) {
			return whole;
		}
		// Past this check size is at least 1, so the clamp below cannot wrap.
		if (first >= size) {
			range.kind = ByteRange::Unsatisfiable;
			return range;
		}
		if (last >= size)
			last = size - 1;
	}
	range.kind = ByteRange::Partial;
	range.first = first;
	// Both ends are inclusive: "0-0" is one byte.
	range.length = last - first + 1;
	return range;
}
