#pragma once

#include <map>
#include <string>

// A request body read as one JSON object (RFC 8259, strictly: no trailing text or commas), keeping its
// top-level members' strings, numbers and flags; nested arrays and objects are checked and kept only as
// being there. False for anything that is not such an object.
struct JsonMember
{
	enum Type
	{
		String,
		Number,
		Bool,
		Null,
		Nested
	} type = Null;
	std::string text; // String: the decoded UTF-8 (ill-formed escapes refused)
	double number = 0.0;
	bool flag = false;
};
bool readJsonObject(const std::string &body, std::map<std::string, JsonMember> &members);
