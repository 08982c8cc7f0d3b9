/*
 * Builds the JSON for one request or for the whole list, both through writeEntry, so an entry
 * looks the same in either.
 */
#include "json_escape.h"
#include "request_queue.h"
#include "track_json.h"
#include "utf8.h"

#include <locale>
#include <sstream>

namespace {

void writeEntry(std::ostream &out, const RequestEntry &entry, size_t position)
{
	out << "{\"position\":" << position;
	if (position == 0)
		out << ",\"playing\":true";
	out << ",\"requester\":\"" << jsonEscape(validUtf8(entry.requester)) << "\",\"track\":";
	writeTrackJson(out, entry.track);
	out << '}';
}

} // namespace

std::string requestEntryJson(const RequestEntry &entry, size_t position)
{
	std::ostringstream out;
	// A global locale that groups digits would write position 1000 as 1,000 and break the JSON.
	out.imbue(std::locale::classic());
	writeEntry(out, entry, position);
	return out.str();
}

std::string requestListJson(const RequestEntry *playing, const std::vector<RequestEntry> &waiting)
{
	std::ostringstream out;
	out.imbue(std::locale::classic());
	out << '[';
	if (playing) {
		writeEntry(out, *playing, 0);
		if (!waiting.empty())
			out << ',';
	}
	for (size_t i = 0; i < waiting.size(); i++) {
		if (i)
			out << ',';
		// Position 0 belongs to the playing entry, so waiting[0] is written as 1.
		writeEntry(out, waiting[i], i + 1);
	}
	out << ']';
	return out.str();
}
