#include "plugin/overlay_source.h"

#include "now_playing.h"

#include <cstring>
#include <string>

// "get_metadata" on the source's proc handler, as the host's VLC source answers it, so that tools which
// read a media source's song read ours: tag_id "title", "artist", "album" or "cover_url" gives tag_data
// (an empty string when the track has none, or there is no track).

namespace {

void getMetadata(void *data, calldata_t *cd)
{
	auto *s = static_cast<OverlaySource *>(data);
	const char *tag = calldata_string(cd, "tag_id");
	if (!s || !s->musicServer || !tag)
		return;
	const StateSnapshot snap = s->musicServer->snapshot();
	std::string value;
	if (snap.hasTrack) {
		if (strcmp(tag, "title") == 0) {
			value = snap.track.title;
		} else if (strcmp(tag, "artist") == 0) {
			value = snap.track.artist;
		} else if (strcmp(tag, "album") == 0) {
			value = snap.track.album;
		} else if (strcmp(tag, "cover_url") == 0) {
			NowPlaying moment;
			moment.state = snap;
			if (s->musicServer->port() > 0)
				moment.baseUrl = s->musicServer->baseUrl();
			value = coverAddress(moment);
		}
	}
	calldata_set_string(cd, "tag_data", value.c_str());
}

} // namespace

void addMetadataProc(OverlaySource *s)
{
	proc_handler_t *ph = obs_source_get_proc_handler(s->source);
	proc_handler_add(ph, "void get_metadata(in string tag_id, out string tag_data)", getMetadata, s);
}
