#pragma once

#include <string>

// The bytes of a text file as UTF-8: after a UTF-16 byte order mark (either order) as UTF-16, a lone
// surrogate becoming U+FFFD; after a UTF-8 one without it; without one, as they are, unless they are
// not valid UTF-8 and latin1Fallback says to read them as Latin-1.
std::string decodeText(const std::string &bytes, bool latin1Fallback);
