#include "overlay_source.h"
#include "loudness_stage.h"
#include "settings_change.h"

#include "automation/websocket_vendor.h"
#include "session/music_server.h"

#include <util/dstr.h>

#include <algorithm>
#include <new>
#include <string>

namespace {

constexpr int32_t kFirstPort = 18787;

bool ensureServer(OverlaySource *s)
{
	if (s->musicServer && s->musicServer->port() > 0)
		return true;
	if (!s->musicServer)
		s->musicServer = std::make_unique<MusicServer>();

	char *found = obs_find_module_file(vesperModule(), "overlay");
	if (!found) {
		blog(LOG_ERROR, "[Vesper] overlay data missing (data/obs-plugins/vesper-music-view/overlay)");
		return false;
	}
	const std::string overlayDir(found);
	bfree(found);

	if (!s->musicServer->startServer(overlayDir, kFirstPort)) {
		blog(LOG_ERROR, "[Vesper] failed to start embedded server");
		return false;
	}
	blog(LOG_INFO, "[Vesper] embedded server at %s", s->musicServer->baseUrl().c_str());
	std::lock_guard<std::mutex> lock(s->addressMutex);
	s->overlayUrl = s->musicServer->baseUrl() + "/overlay/";
	return true;
}

void fillBrowserSettings(obs_data_t *settings, const OverlaySource *s, const char *url)
{
	obs_data_set_string(settings, "url", url);
	const int32_t width = s->width;
	const uint32_t height = s->height;
	obs_data_set_int(settings, "width", width ? width : 1000);
	obs_data_set_int(settings, "height", height ? height : 250);
	// A card needs no more frames than this, and the browser renders half as many as at 60.
	obs_data_set_int(settings, "fps", 30);
	// The page gets no access to OBS (scenes, recording, streaming): it talks to our server only.
	obs_data_set_int(settings, "webpage_control_level", 0);
	obs_data_set_bool(settings, "shutdown", false);
	obs_data_set_bool(settings, "restart_when_active", false);
	obs_data_set_bool(settings, "reroute_audio", false);
	// The user's CSS replaces the default; the two are never joined.
	obs_data_set_string(settings, "css", !s->css.empty() ? s->css.c_str() : kDefaultCss);
}

void overlayUrl(const OverlaySource *s, dstr *url)
{
	dstr_printf(url, "%s/overlay/", s->musicServer->baseUrl().c_str());
}

void refreshBrowserChild(OverlaySource *s)
{
	if (!s->browserChild || !s->musicServer || s->musicServer->port() <= 0)
		return;
	OBSDataAutoRelease settings = obs_source_get_settings(s->browserChild);
	dstr url = {};
	overlayUrl(s, &url);
	fillBrowserSettings(settings, s, url.array);
	obs_source_update(s->browserChild, settings);
	dstr_free(&url);
}

// The page draws the card where the user asked for it, or (Automatic) where the host can show it.
bool pageDrawsCard(const OverlaySource *s)
{
	return s->cardMode == CardMode::Browser || (s->cardMode == CardMode::Auto && browserAvailable());
}

void releaseBrowserChild(OverlaySource *s)
{
	if (!s->browserChild)
		return;
	obs_source_remove_active_child(s->source, s->browserChild);
	s->browserChild = nullptr; // released
}

void ensureBrowserChild(OverlaySource *s)
{
	if (s->browserChild || !pageDrawsCard(s) || !ensureServer(s))
		return;
	OBSDataAutoRelease settings = obs_data_create();
	dstr url = {};
	overlayUrl(s, &url);
	fillBrowserSettings(settings, s, url.array);
	s->browserChild = createPrivateChild("browser_source", "vesper_internal_browser", settings);
	dstr_free(&url);

	if (s->browserChild) {
		obs_source_add_active_child(s->source, s->browserChild);
		refreshBrowserChild(s);
	} else {
		blog(LOG_ERROR, "[Vesper] browser_source unavailable");
	}
}

} // namespace

bool browserAvailable()
{
	return obs_source_get_display_name("browser_source") != nullptr;
}

void *vesperCreate(obs_data_t *settings, obs_source_t *source)
{
	auto *s = new (bmalloc(sizeof(OverlaySource))) OverlaySource();
	s->source = source;
	s->css = kDefaultCss;
	s->loudness = std::make_unique<LoudnessStage>();
	// Who draws the card decides whether a browser child is made at all.
	s->cardMode = parseCardMode(obs_data_get_string(settings, "card"));
	s->lyricsMode = parseLyricsMode(obs_data_get_string(settings, "lyrics"));

	ensureServer(s);
	ensureMediaChild(s);
	if (s->musicServer)
		s->musicServer->setCommandListener([s] { followCommand(s); });
	ensureBrowserChild(s);
	obs_source_set_volume(source, 0.4f);
	addScanProgressProc(s);
	addMetadataProc(s);
	startAutomation(s);
	registerHotkeys(s);
	readResumePoint(s, settings);
	s->requestKeeper.restore(obs_source_get_name(source));
	obs_source_update(source, settings);
	return s;
}

void vesperUpdate(void *data, obs_data_t *settings)
{
	auto *s = static_cast<OverlaySource *>(data);
	if (!s)
		return;
	std::lock_guard<std::mutex> updating(s->settingsMutex);
	SettingsSeen seen = readSettingsSeen(settings);
	const UpdatePlan plan = planUpdate(s->lastSettings ? &*s->lastSettings : nullptr, seen);
	s->lastSettings = std::move(seen);
	s->css = obs_data_get_string(settings, "css");
	const auto width = static_cast<int32_t>(obs_data_get_int(settings, "width"));
	const auto height = static_cast<uint32_t>(obs_data_get_int(settings, "height"));
	s->width = width ? width : 1000;
	s->height = height ? height : 250;
	s->shuffle = obs_data_get_bool(settings, "shuffle");
	s->loop = obs_data_get_bool(settings, "loop");
	s->behavior = parsePlaybackBehavior(obs_data_get_string(settings, "playback_behavior"));

	s->cardMode = parseCardMode(obs_data_get_string(settings, "card"));

	ensureServer(s);
	ensureMediaChild(s);
	if (s->playback)
		s->playback->setCrossfade(
			static_cast<int>(std::clamp<long long>(obs_data_get_int(settings, "crossfade_ms"), 0, 12000)));
	if (pageDrawsCard(s)) {
		s->card.reset();
		ensureBrowserChild(s);
		refreshBrowserChild(s);
	} else {
		releaseBrowserChild(s);
		if (!s->card)
			s->card = std::make_unique<CardRenderer>();
	}

	updateAutomation(s, settings);
	updateLoudness(s, settings);
	s->cardShowsRequester = obs_data_get_bool(settings, "card_requester");
	if (!s->musicServer)
		return;
	s->musicServer->player().setRequestRules(readRequestRules(settings));
	// The card, the sound and automation are in place above; what the music does depends on what changed.
	if (plan.setShuffle)
		s->musicServer->setShuffle(s->shuffle);
	if (plan.setLoop)
		s->musicServer->setLoop(s->loop);
	if (plan.setShuffle || plan.setLoop)
		followCommand(s);
	if (plan.restart || plan.rescan)
		requestPlaylistUpdate(s, settings, plan.rescan);
}

void vesperDestroy(void *data)
{
	auto *s = static_cast<OverlaySource *>(data);
	if (!s)
		return;
	// Unhooked from the host here; released by the destructor, in the order the members are declared.
	if (s->musicServer)
		s->musicServer->setCommandListener(nullptr); // no request reaches the media from here on
	unregisterHotkeys(s);
	if (s->browserChild)
		obs_source_remove_active_child(s->source, s->browserChild);
	s->playback.reset(); // the pump stopped, the children unhooked: nothing of theirs runs from here on
	s->~OverlaySource(); // the card, the children, then the player (its server and loader stopped first)
	bfree(s);
}

uint32_t vesperGetWidth(void *data)
{
	auto *s = static_cast<OverlaySource *>(data);
	const int32_t width = s ? s->width.load() : 0;
	return width ? static_cast<uint32_t>(width) : 1000;
}

uint32_t vesperGetHeight(void *data)
{
	auto *s = static_cast<OverlaySource *>(data);
	const uint32_t height = s ? s->height.load() : 0;
	return height ? height : 250;
}

void vesperVideoTick(void *data, float seconds)
{
	auto *s = static_cast<OverlaySource *>(data);
	if (!s)
		return;
	if (!s->musicServer)
		return;
	// One snapshot of the player a tick, handed to each part: the driver's, as it left the player, or
	// one taken here when the driver left this frame alone.
	StateSnapshot snap;
	if (!driveMediaChild(s, seconds, snap))
		snap = s->musicServer->snapshot();
	// Lyrics are read only while something shows them, and only for a track that plays or is paused (no
	// line is shown when stopped): a waiting source reads none.
	std::shared_ptr<const Lyrics> lyrics;
	if (!snap.stopped && (s->lyricsMode != LyricsMode::Off || s->writesFiles || websocketVendorReady()))
		lyrics = s->lyrics.follow(snap);
	feedAutomation(s, snap, lyrics.get());
	tickLoudness(s, snap);
	s->requestKeeper.tick(s->musicServer->player(), snap, obs_source_get_name(s->source));
	writeBackPlayerFlags(s, snap);
	if (s->card) {
		if (!s->cardShowsRequester && !snap.requester.empty())
			snap.requester.clear();
		s->card->tick(snap, vesperGetWidth(s), vesperGetHeight(s),
			      s->lyricsMode == LyricsMode::Off ? nullptr : lyrics.get(),
			      s->lyricsMode == LyricsMode::TwoLines);
	}
}

void vesperVideoRender(void *data, gs_effect_t *)
{
	auto *s = static_cast<OverlaySource *>(data);
	if (!s)
		return;
	if (s->browserChild)
		obs_source_video_render(s->browserChild);
	else if (s->card)
		s->card->render(vesperGetWidth(s), vesperGetHeight(s));
}

void vesperEnumSources(void *data, obs_source_enum_proc_t callback, void *param)
{
	auto *s = static_cast<OverlaySource *>(data);
	if (!s)
		return;
	// The deck that holds the next track, then the one heard (the media child of the host's controls).
	if (s->playback)
		s->playback->enumChildren(s->source, callback, param);
	if (s->browserChild)
		callback(s->source, s->browserChild, param);
}
