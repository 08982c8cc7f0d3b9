/*
 * Checks a text by recursive descent over one shared cursor, building no values, and turns a
 * broken property into an abort. valid() starts value(), which picks a method by the first
 * character; object() and array() call back into it for their members. A method that accepts
 * leaves the cursor just past what it read, and a refusal passes straight up to the caller.
 */
#pragma once

// A strict JSON reader (RFC 8259) for the fuzz targets: it only says whether a text is one valid JSON
// value, as a strict parser in a browser would accept it.

#include "player/utf8.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzcheck {

class JsonChecker
{
public:
	explicit JsonChecker(const std::string &text) : s_(text) {}

	bool valid()
	{
		// Text that validUtf8 would change is refused here, so string() can pass over bytes from
		// 0x80 up without decoding them.
		if (validUtf8(s_) != s_)
			return false;
		skipSpace();
		if (!value(0))
			return false;
		skipSpace();
		return i_ == s_.size();
	}

private:
	bool value(int depth)
	{
		// The outermost value has depth 0; a value at depth 65 fails, which bounds the recursion
		// on a long run of '['.
		if (depth > 64 || i_ >= s_.size())
			return false;
		const char c = s_[i_];
		if (c == '{')
			return object(depth);
		if (c == '[')
			return array(depth);
		if (c == '"')
			return string();
		if (c == '-' || (c >= '0' && c <= '9'))
			return number();
		// A word that does not match leaves the cursor in place, so the next one starts from the
		// same character.
		return word("true") || word("false") || word("null");
	}

	bool object(int depth)
	{
		i_++;
		skipSpace();
		// Only here may '}' come without a member: after a comma the loop demands a key, so
		// {"a":1,} fails.
		if (peek('}'))
			return ++i_, true;
		for (;;) {
			skipSpace();
			if (!string())
				return false;
			skipSpace();
			if (!peek(':'))
				return false;
			i_++;
			skipSpace();
			if (!value(depth + 1))
				return false;
			skipSpace();
			if (peek('}'))
				return ++i_, true;
			if (!peek(','))
				return false;
			i_++;
		}
	}

	bool array(int depth)
	{
		i_++;
		skipSpace();
		if (peek(']'))
			return ++i_, true;
		for (;;) {
			skipSpace();
			if (!value(depth + 1))
				return false;
			skipSpace();
			if (peek(']'))
				return ++i_, true;
			if (!peek(','))
				return false;
			i_++;
		}
	}

	bool string()
	{
		if (!peek('"'))
			return false;
		for (i_++; i_ < s_.size(); i_++) {
			const unsigned char c = static_cast<unsigned char>(s_[i_]);
			if (c == '"')
				return ++i_, true;
			if (c < 0x20)
				return false;
			if (c == '\\') {
				// Steps onto the escaped character, so that \" does not end the string.
				if (++i_ >= s_.size())
					return false;
				const char e = s_[i_];
				if (e == 'u') {
					for (int k = 0; k < 4; k++)
						if (++i_ >= s_.size() ||
						    !std::isxdigit(static_cast<unsigned char>(s_[i_])))
							return false;
				} else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
					return false;
				}
			}
		}
		return false;
	}

	bool number()
	{
		if (peek('-'))
			i_++;
		// A leading zero stands alone: in 01 the cursor stops at the 1, which the caller then
		// refuses.
		if (peek('0')) {
			i_++;
		} else if (!digits()) {
			return false;
		}
		if (peek('.')) {
			i_++;
			if (!digits())
				return false;
		}
		if (peek('e') || peek('E')) {
			i_++;
			if (peek('+') || peek('-'))
				i_++;
			if (!digits())
				return false;
		}
		return true;
	}

	bool digits()
	{
		const size_t start = i_;
		while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
			i_++;
		return i_ > start;
	}

	bool word(const char *w)
	{
		const std::string text(w);
		if (s_.compare(i_, text.size(), text) != 0)
			return false;
		i_ += text.size();
		return true;
	}

	bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
	void skipSpace()
	{
		while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
			i_++;
	}

	// Not a copy: the text must outlive the checker.
	const std::string &s_;
	size_t i_ = 0;
};

inline bool isValidJson(const std::string &text)
{
	return JsonChecker(text).valid();
}

// Fails the run the way a fuzzer notices: an abort with the reason on stderr.
inline void require(bool condition, const char *what)
{
	if (!condition) {
		std::fprintf(stderr, "invariant broken: %s\n", what);
		std::abort();
	}
}

} // namespace fuzzcheck
