#pragma once

#include <string>

// Escapes a UTF-8 byte string for use between the quotes of a JSON string. Works byte by byte:
// multi-byte characters and DEL pass through, control bytes other than \n \r \t become \u00XX.
std::string jsonEscape(const std::string &text);
