#include "deck_tap.h"

#include "deck_playback.h"
#include "media_deck.h"

namespace {

constexpr const char *kTapId = "vesper_deck_tap";

struct DeckTap
{
	obs_source_t *filter = nullptr;
	MediaDeck *deck = nullptr; // set before the filter is added to its child
};

const char *tapName(void *)
{
	return "Vesper deck tap";
}

void *tapCreate(obs_data_t *, obs_source_t *filter)
{
	auto *tap = new DeckTap;
	tap->filter = filter;
	return tap;
}

void tapDestroy(void *data)
{
	delete static_cast<DeckTap *>(data);
}

// The child's audio thread, under the child's filter lock (which removing the filter waits for).
obs_audio_data *tapAudio(void *data, obs_audio_data *audio)
{
	auto *tap = static_cast<DeckTap *>(data);
	if (tap->deck && audio) {
		obs_source_t *child = obs_filter_get_parent(tap->filter);
		tap->deck->owner->onAudio(*tap->deck, audio, child && obs_source_muted(child));
	}
	return nullptr;
}

} // namespace

void registerDeckTap()
{
	obs_source_info info = {};
	info.id = kTapId;
	info.type = OBS_SOURCE_TYPE_FILTER;
	// Never offered to users: it exists only on the source's own children.
	info.output_flags = OBS_SOURCE_AUDIO | OBS_SOURCE_CAP_DISABLED;
	info.get_name = tapName;
	info.create = tapCreate;
	info.destroy = tapDestroy;
	info.filter_audio = tapAudio;
	obs_register_source(&info);
}

obs_source_t *attachDeckTap(MediaDeck &deck)
{
	obs_source_t *filter = obs_source_create_private(kTapId, "vesper_deck_tap", nullptr);
	if (!filter)
		return nullptr;
	auto *tap = static_cast<DeckTap *>(obs_obj_get_data(filter));
	if (!tap) {
		obs_source_release(filter);
		return nullptr;
	}
	tap->deck = &deck;
	obs_source_filter_add(deck.child, filter);
	return filter;
}

void detachDeckTap(obs_source_t *child, obs_source_t *tap)
{
	if (child && tap)
		obs_source_filter_remove(child, tap);
}
