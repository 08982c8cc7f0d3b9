#include "child_log.h"

#include <util/base.h>

#include <cstdarg>
#include <cstring>

namespace {

// The media source's line (the same in OBS 29 to 32, Linux and Windows) and our decks' name.
constexpr char kSettingsLine[] = "[Media Source '%s']: settings:";
constexpr char kDeckName[] = "vesper_media";

log_handler_t hostHandler = nullptr;
void *hostParam = nullptr;

void filter(int level, const char *format, va_list args, void *param)
{
	int passedLevel = level;
	if (level == LOG_INFO && format && std::strncmp(format, kSettingsLine, sizeof kSettingsLine - 1) == 0) {
		va_list peek;
		va_copy(peek, args);
		const char *name = va_arg(peek, const char *);
		va_end(peek);
		if (name && std::strcmp(name, kDeckName) == 0)
			passedLevel = LOG_DEBUG;
	}
	hostHandler(passedLevel, format, args, param);
}

} // namespace

void quietChildSettingsLog()
{
	log_handler_t handler = nullptr;
	void *param = nullptr;
	base_get_log_handler(&handler, &param);
	if (!handler || handler == filter)
		return;
	hostHandler = handler;
	hostParam = param;
	// The host's own parameter: a line logged on another thread this moment, which may see the new
	// handler with the old parameter or the other way round, reaches the host's handler as it expects.
	base_set_log_handler(filter, param);
}

void restoreHostLog()
{
	log_handler_t handler = nullptr;
	void *param = nullptr;
	base_get_log_handler(&handler, &param);
	if (handler == filter)
		base_set_log_handler(hostHandler, hostParam);
}
