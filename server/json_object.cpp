/*
 * Reads a request body as a single JSON object by recursive descent over one cursor. The top
 * object is opened first, each member value is dispatched on its first character, and nested
 * containers come back through the same code with nowhere to store, so they are checked in full
 * and dropped. Any failure passes straight up as false. The caller sees either all the top-level
 * members or an empty map.
 */
#include "json_object.h"

#include "player/utf8.h"

#include <charconv>
#include <cstdint>

namespace {

// Bounds the recursion, so a body of nothing but opening brackets cannot exhaust the stack.
// Members of the top object are at depth 1; an array at depth 32 may be empty, but a value inside
// it would be at 33 and is refused.
constexpr int kMaxDepth = 32;

// Keeps a reference to the text, which must outlive the reader. eat and word leave the cursor
// alone when they do not match, so alternatives can be tried in turn; after another method fails
// the cursor may stand anywhere and the parse is given up.
class Reader
{
public:
	explicit Reader(const std::string &text) : s_(text) {}

	bool object(std::map<std::string, JsonMember> &members)
	{
		space();
		return i_ < s_.size() && s_[i_] == '{' && container(0, &members) && end();
	}

private:
	bool end()
	{
		space();
		return i_ == s_.size();
	}
	void space()
	{
		while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
			i_++;
	}
	bool eat(char c)
	{
		if (i_ < s_.size() && s_[i_] == c) {
			i_++;
			return true;
		}
		return false;
	}
	bool word(const char *w)
	{
		size_t k = 0;
		while (w[k] && i_ + k < s_.size() && s_[i_ + k] == w[k])
			k++;
		if (w[k])
			return false;
		i_ += k;
		return true;
	}

	bool value(JsonMember &m, int depth)
	{
		if (depth > kMaxDepth || i_ >= s_.size())
			return false;
		const char c = s_[i_];
		if (c == '"') {
			m.type = JsonMember::String;
			return string(m.text);
		}
		if (c == '{' || c == '[') {
			m.type = JsonMember::Nested;
			return container(depth, nullptr);
		}
		if (word("true")) {
			m.type = JsonMember::Bool;
			m.flag = true;
			return true;
		}
		if (word("false")) {
			m.type = JsonMember::Bool;
			return true;
		}
		if (word("null")) {
			m.type = JsonMember::Null;
			return true;
		}
		// Whatever matched nothing above must be a number; a stray word or a closing bracket after
		// a comma fails there.
		m.type = JsonMember::Number;
		return number(m.number);
	}

	// An object or an array from its opening bracket; the top object's members go to `members`.
	bool container(int depth, std::map<std::string, JsonMember> *members)
	{
		const char close = s_[i_] == '{' ? '}' : ']';
		const bool isObject = close == '}';
		i_++;
		space();
		if (eat(close))
			return true;
		// After a comma the loop demands another member, which is what refuses {"a":1,}.
		for (;;) {
			space();
			std::string key;
			if (isObject) {
				if (!string(key))
					return false;
				space();
				if (!eat(':'))
					return false;
				space();
			}
			JsonMember member;
			if (!value(member, depth + 1))
				return false;
			if (members)
				(*members)[key] =
					std::move(member); // a repeated key: the last one, as most readers take it
			space();
			if (eat(close))
				return true;
			if (!eat(','))
				return false;
		}
	}

	// Walks the JSON grammar before converting, because from_chars alone would also take forms
	// such as "inf" or ".5". After a leading zero no digit is consumed, so "01" stops at the 1 and
	// the container refuses it.
	bool number(double &out)
	{
		const size_t from = i_;
		eat('-');
		if (eat('0')) {
		} else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
			digits();
		} else {
			return false;
		}
		if (eat('.') && !digits())
			return false;
		if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
			i_++;
			if (!eat('+'))
				eat('-');
			if (!digits())
				return false;
		}
		const std::from_chars_result r = std::from_chars(s_.data() + from, s_.data() + i_, out);
		if (r.ec == std::errc::result_out_of_range)
			out = 0.0; // out of a double's range: read as no number a route accepts
		return r.ec == std::errc() || r.ec == std::errc::result_out_of_range;
	}
	bool digits()
	{
		const size_t from = i_;
		while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
			i_++;
		return i_ > from;
	}

	bool hex4(uint32_t &v)
	{
		if (i_ + 4 > s_.size())
			return false;
		v = 0;
		for (int k = 0; k < 4; k++) {
			const char c = s_[i_++];
			v <<= 4;
			if (c >= '0' && c <= '9')
				v |= static_cast<uint32_t>(c - '0');
			else if (c >= 'a' && c <= 'f')
				v |= static_cast<uint32_t>(c - 'a' + 10);
			else if (c >= 'A' && c <= 'F')
				v |= static_cast<uint32_t>(c - 'A' + 10);
			else
				return false;
		}
		return true;
	}
	// A string; raw bytes pass as they are (the caller makes them valid UTF-8), escapes are decoded.
	bool string(std::string &out)
	{
		if (!eat('"'))
			return false;
		while (i_ < s_.size()) {
			const char c = s_[i_++];
			if (c == '"')
				return true;
			// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative
			// and be refused as control characters.
			if (static_cast<unsigned char>(c) < 0x20)
				return false;
			if (c != '\\') {
				out += c;
				continue;
			}
			if (i_ >= s_.size())
				return false;
			const char e = s_[i_++];
			switch (e) {
			case '"':
			case '\\':
			case '/':
				out += e;
				break;
			case 'b':
				out += '\b';
				break;
			case 'f':
				out += '\f';
				break;
			case 'n':
				out += '\n';
				break;
			case 'r':
				out += '\r';
				break;
			case 't':
				out += '\t';
				break;
			case 'u': {
				uint32_t v;
				if (!hex4(v))
					return false;
				if (v >= 0xd800 && v <= 0xdbff) {
					uint32_t low;
					if (!eat('\\') || !eat('u') || !hex4(low) || low < 0xdc00 || low > 0xdfff)
						return false;
					v = 0x10000 + ((v - 0xd800) << 10) + (low - 0xdc00);
				} else if (v >= 0xdc00 && v <= 0xdfff) {
					return false;
				}
				appendUtf8(out, v);
				break;
			}
			default:
				return false;
			}
		}
		return false;
	}

	const std::string &s_;
	size_t i_ = 0;
};

} // namespace

bool readJsonObject(const std::string &body, std::map<std::string, JsonMember> &members)
{
	members.clear();
	Reader reader(body);
	if (reader.object(members))
		return true;
	// Members are stored as they are read, so a failure late in the text would leave the earlier
	// ones behind.
	members.clear();
	return false;
}
