#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, one replacement per maximal
// subpart (as the Unicode standard recommends): what a strict JSON reader accepts. Valid text comes back
// unchanged.
std::string validUtf8(std::string_view text);

// At most maxBytes of the text, cut before a UTF-8 sequence rather than inside one; and that cut's length.
std::string utf8Prefix(std::string_view text, size_t maxBytes);
size_t utf8PrefixLength(std::string_view text, size_t maxBytes);

// Appends the code point (at most U+10FFFF, no surrogate) as UTF-8.
void appendUtf8(std::string &out, uint32_t codePoint);

// The code point at text[i] of valid UTF-8 (validUtf8's output), and its length in bytes.
uint32_t codePointAt(std::string_view validText, size_t i, size_t &length);
