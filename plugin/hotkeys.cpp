#include "overlay_source.h"

// The source's hotkeys (Settings → Hotkeys, under the source's name), the same controls OBS's own media
// sources offer and acting as the media controls do. They act whether the source is shown or not: a
// source set to always play may be playing hidden. The private children's own hotkeys are removed, so
// that the list shows one set of controls, under the source the user knows.

namespace {

struct HotkeyAction
{
	const char *name; // the saved binding's key: never change it
	const char *textKey;
	void (*act)(obs_source_t *source);
};

const HotkeyAction kActions[] = {
	{"VesperMusicView.PlayPause", "PlayPause",
	 [](obs_source_t *source) {
		 obs_source_media_play_pause(source, obs_source_media_get_state(source) == OBS_MEDIA_STATE_PLAYING);
	 }},
	{"VesperMusicView.Restart", "Restart", obs_source_media_restart},
	{"VesperMusicView.Stop", "Stop", obs_source_media_stop},
	{"VesperMusicView.Next", "Next", obs_source_media_next},
	{"VesperMusicView.Previous", "Previous", obs_source_media_previous},
};
static_assert(sizeof(kActions) / sizeof(kActions[0]) == kHotkeyCount, "one id per action");

void onHotkey(void *data, obs_hotkey_id id, obs_hotkey_t *, bool pressed)
{
	auto *s = static_cast<OverlaySource *>(data);
	if (!pressed || !s)
		return;
	for (size_t i = 0; i < kHotkeyCount; i++) {
		if (s->hotkeys[i] == id)
			kActions[i].act(s->source);
	}
}

struct ChildHotkeys
{
	obs_source_t *child;
	std::vector<obs_hotkey_id> ids;
};

bool collectChildHotkeys(void *data, obs_hotkey_id id, obs_hotkey_t *hotkey)
{
	auto *found = static_cast<ChildHotkeys *>(data);
	if (obs_hotkey_get_registerer_type(hotkey) != OBS_HOTKEY_REGISTERER_SOURCE)
		return true;
	obs_weak_source_t *weak = static_cast<obs_weak_source_t *>(obs_hotkey_get_registerer(hotkey));
	if (weak && obs_weak_source_references_source(weak, found->child))
		found->ids.push_back(id);
	return true;
}

} // namespace

void registerHotkeys(OverlaySource *s)
{
	for (size_t i = 0; i < kHotkeyCount; i++)
		s->hotkeys[i] = obs_hotkey_register_source(s->source, kActions[i].name, vesperText(kActions[i].textKey),
							   onHotkey, s);
}

void unregisterHotkeys(OverlaySource *s)
{
	for (obs_hotkey_id &id : s->hotkeys) {
		if (id != OBS_INVALID_HOTKEY_ID)
			obs_hotkey_unregister(id);
		id = OBS_INVALID_HOTKEY_ID;
	}
}

void removeChildHotkeys(obs_source_t *child)
{
	ChildHotkeys found{child, {}};
	obs_enum_hotkeys(collectChildHotkeys, &found);
	// Both halves of a pair go one by one; the pair itself is dropped with the child's context.
	for (obs_hotkey_id id : found.ids)
		obs_hotkey_unregister(id);
}
