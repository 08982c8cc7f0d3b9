/*
 * Passes messages to an atomic hook, loaded once per call so that check and call agree.
 */
#include "library_log.h"

#include <atomic>

namespace {

std::atomic<LibraryLogHook> logHook{nullptr};

} // namespace

void setLibraryLogHook(LibraryLogHook hook)
{
	logHook = hook;
}

void libraryLog(LibraryLogLevel level, const std::string &message)
{
	if (LibraryLogHook hook = logHook.load())
		hook(level, message.c_str());
}
