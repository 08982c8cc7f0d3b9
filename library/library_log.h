#pragma once

#include <string>

// The library runs on threads of its own and knows nothing of the host: what it has to tell the user
// goes through this hook, which the plug-in points at the host's log. Unset, messages are dropped.
enum class LibraryLogLevel
{
	Info,
	Warning
};

using LibraryLogHook = void (*)(LibraryLogLevel level, const char *message);

void setLibraryLogHook(LibraryLogHook hook);
void libraryLog(LibraryLogLevel level, const std::string &message);
