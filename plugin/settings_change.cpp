#include "settings_change.h"
#include "overlay_source.h"
#include "playlist_entries.h"

#include <util/dstr.h>

#include <string_view>

namespace {

// The settings besides the specified ones and the scan's, read with their defaults, so that a value set
// to its default reads as the same as one never set. New settings join here.
constexpr std::string_view kOtherKeys[] = {"card",
					   "resume",
					   "loudness",
					   "crossfade_ms",
					   "now_playing_folder",
					   "now_playing_template",
					   "on_settings_change",
					   "lyrics",
					   "card_requester",
					   "requests_enabled",
					   "requests_per_requester",
					   "requests_queue_size",
					   "requests_no_repeat"};

void appendValue(std::string &out, obs_data_t *settings, const char *key)
{
	obs_data_item_t *item = obs_data_item_byname(settings, key);
	std::string value;
	if (item) {
		switch (obs_data_item_gettype(item)) {
		case OBS_DATA_BOOLEAN:
			value = obs_data_item_get_bool(item) ? "1" : "0";
			break;
		case OBS_DATA_NUMBER:
			value = std::to_string(obs_data_item_get_double(item));
			break;
		case OBS_DATA_STRING:
			value = obs_data_item_get_string(item);
			break;
		default:
			break;
		}
		obs_data_item_release(&item);
	}
	// Length-prefixed: no value can run into the next.
	out += std::to_string(value.size());
	out += ':';
	out += value;
}

} // namespace

SettingsSeen readSettingsSeen(obs_data_t *settings)
{
	SettingsSeen seen;
	seen.playlist = readPlaylistEntries(settings);
	seen.shuffle = obs_data_get_bool(settings, "shuffle");
	seen.loop = obs_data_get_bool(settings, "loop");
	seen.behavior = parsePlaybackBehavior(obs_data_get_string(settings, "playback_behavior"));
	seen.width = obs_data_get_int(settings, "width");
	seen.height = obs_data_get_int(settings, "height");
	const char *css = obs_data_get_string(settings, "css");
	seen.css = css ? css : "";
	appendValue(seen.scan, settings, "track_names");
	appendValue(seen.scan, settings, "follow_folders");
	for (std::string_view key : kOtherKeys)
		appendValue(seen.others, settings, std::string(key).c_str());
	const char *mode = obs_data_get_string(settings, "on_settings_change");
	seen.keepPlaying = mode && astrcmpi(mode, "keep_playing") == 0;
	return seen;
}

UpdatePlan planUpdate(const SettingsSeen *before, const SettingsSeen &now)
{
	UpdatePlan plan;
	if (!before) {
		plan.restart = true; // the first: the library comes in as specified, whatever the mode
		return plan;
	}
	const bool playlist = before->playlist != now.playlist;
	const bool shuffle = before->shuffle != now.shuffle;
	const bool loop = before->loop != now.loop;
	const bool specified = playlist || shuffle || loop || before->behavior != now.behavior ||
			       before->width != now.width || before->height != now.height || before->css != now.css;
	const bool scan = before->scan != now.scan;
	const bool others = before->others != now.others;
	if (!now.keepPlaying) {
		// Restart: an update that changed only settings beyond the specified ones applies them as they are;
		// any other (one of the specified settings, or nothing at all) rescans and stops as always.
		if (specified || (!scan && !others))
			plan.restart = true;
		else
			plan.rescan = scan;
		return plan;
	}
	plan.setShuffle = shuffle;
	plan.setLoop = loop;
	plan.rescan = playlist || scan;
	return plan;
}

void writeBackPlayerFlags(OverlaySource *s, const StateSnapshot &snap)
{
	if (snap.shuffle == s->shuffle && snap.loop == s->loop)
		return;
	// Never beside an update (it sets these and then the player), nor while its scan is to install them.
	std::unique_lock<std::mutex> updating(s->settingsMutex, std::try_to_lock);
	if (!updating.owns_lock())
		return;
	{
		std::lock_guard<std::mutex> lock(s->mediaMutex);
		if (s->pendingPlaylist || !s->firstPlaylistDone)
			return;
	}
	OBSDataAutoRelease settings = obs_source_get_settings(s->source);
	obs_data_set_bool(settings, "shuffle", snap.shuffle);
	obs_data_set_bool(settings, "loop", snap.loop);
	s->shuffle = snap.shuffle;
	s->loop = snap.loop;
	// What the next update compares with: the flags as they now are, so that it changes them only when it
	// does.
	if (s->lastSettings) {
		s->lastSettings->shuffle = snap.shuffle;
		s->lastSettings->loop = snap.loop;
	}
}
