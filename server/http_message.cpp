/*
 * Header lookups, body setup and target decoding for the plain request and answer values. Lookups
 * on both sides go through one ASCII case-folding comparison, so requests and answers agree on
 * what the same name is. An answer carries either a body or a stream: setting one drops the other,
 * and the later call wins. Query lookup splits the raw text first and decodes each piece
 * afterwards.
 */
#include "http_message.h"

namespace {

bool sameName(const std::string &a, const char *b)
{
	size_t i = 0;
	for (; i < a.size() && b[i]; i++) {
		char x = a[i], y = b[i];
		if (x >= 'A' && x <= 'Z')
			x = static_cast<char>(x - 'A' + 'a');
		if (y >= 'A' && y <= 'Z')
			y = static_cast<char>(y - 'A' + 'a');
		if (x != y)
			return false;
	}
	return i == a.size() && !b[i];
}

int hexValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

} // namespace

bool HttpRequest::hasHeader(const char *name) const
{
	return headerCount(name) > 0;
}

// An absent header and an empty one both give an empty string; hasHeader tells them apart.
std::string HttpRequest::header(const char *name) const
{
	for (const auto &h : headers)
		if (sameName(h.first, name))
			return h.second;
	return {};
}

size_t HttpRequest::headerCount(const char *name) const
{
	size_t n = 0;
	for (const auto &h : headers)
		n += sameName(h.first, name) ? 1 : 0;
	return n;
}

void HttpResponse::setContent(std::string content, const std::string &type)
{
	body = std::move(content);
	stream = nullptr;
	setHeader("Content-Type", type);
}

// Replaces a header of the same name in place, so setting Content-Type again never sends it twice.
void HttpResponse::setHeader(const std::string &name, const std::string &value)
{
	for (auto &h : headers) {
		if (sameName(h.first, name.c_str())) {
			h.second = value;
			return;
		}
	}
	headers.emplace_back(name, value);
}

std::string HttpResponse::header(const char *name) const
{
	for (const auto &h : headers)
		if (sameName(h.first, name))
			return h.second;
	return {};
}

void HttpResponse::setStream(uint64_t length, const std::string &type, BodyReader reader)
{
	body.clear();
	streamLength = length;
	stream = std::move(reader);
	setHeader("Content-Type", type);
}

void HttpResponse::setRedirect(const std::string &location, int code)
{
	status = code;
	setHeader("Location", location);
}

// One pass, so decoded text is not decoded again: "%2541" gives "%41", not "A".
std::string decodePercent(const std::string &text, bool &nul)
{
	nul = false;
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '%' && i + 2 < text.size()) {
			const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
			if (high >= 0 && low >= 0) {
				const char c = static_cast<char>(high * 16 + low);
				nul = nul || c == '\0';
				out += c;
				i += 2;
				continue;
			}
		}
		out += text[i];
	}
	return out;
}

bool queryValue(const std::string &query, const char *name, std::string &value)
{
	const std::string wanted = name;
	size_t at = 0;
	// With <=, an empty query or a trailing '&' still yields one last empty pair; at = end + 1
	// then ends the loop.
	while (at <= query.size()) {
		size_t end = query.find('&', at);
		if (end == std::string::npos)
			end = query.size();
		const std::string pair = query.substr(at, end - at);
		const size_t equals = pair.find('=');
		std::string key = pair.substr(0, equals),
			    raw = equals == std::string::npos ? "" : pair.substr(equals + 1);
		// '+' becomes a space before the escapes are decoded, so an escaped plus survives:
		// "a+b%2Bc" gives "a b+c".
		for (char &c : key)
			c = c == '+' ? ' ' : c;
		for (char &c : raw)
			c = c == '+' ? ' ' : c;
		bool nul = false;
		if (decodePercent(key, nul) == wanted) {
			value = decodePercent(raw, nul);
			return true;
		}
		at = end + 1;
	}
	return false;
}
