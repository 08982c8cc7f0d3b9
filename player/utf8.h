#pragma once

#include <string>
#include <string_view>

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, one replacement per maximal
// subpart (as the Unicode standard recommends): what a strict JSON reader accepts. Valid text comes back
// unchanged.
std::string validUtf8(std::string_view text);

// At most maxBytes of the text, cut before a UTF-8 sequence rather than inside one; and that cut's length.
std::string utf8Prefix(std::string_view text, size_t maxBytes);
size_t utf8PrefixLength(std::string_view text, size_t maxBytes);
