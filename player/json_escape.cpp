/*
 * Escapes in one pass over unsigned bytes, so that those from 0x80 up do not count as below 0x20.
 */
#include "json_escape.h"

std::string jsonEscape(const std::string &text)
{
	static const char hex[] = "0123456789abcdef";
	std::string out;
	out.reserve(text.size() + 8);
	for (unsigned char c : text) {
		switch (c) {
		case '"':
			out += "\\\"";
			break;
		case '\\':
			out += "\\\\";
			break;
		case '\n':
			out += "\\n";
			break;
		case '\r':
			out += "\\r";
			break;
		case '\t':
			out += "\\t";
			break;
		default:
			if (c < 0x20) {
				out += "\\u00";
				out += hex[c >> 4];
				out += hex[c & 0xf];
			} else {
				out += static_cast<char>(c);
			}
		}
	}
	return out;
}
