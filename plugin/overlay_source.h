#pragma once

#include <obs-module.h>
#include <obs.hpp>

#include "card/card_renderer.h"
#include "media_deck.h"
#include "player/music_server.h"
#include "player/track_mixer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What activation and deactivation of the source do to playback.
enum PlaybackBehavior : uint32_t
{
	StopRestart = 0,
	PauseUnpause = 1,
	AlwaysPlay = 2,
};

// Who draws the card: the browser page where the host has a browser source (Auto), or always the page,
// or always the source itself.
enum class CardMode
{
	Auto,
	Browser,
	Builtin
};

extern const char *const kDefaultCss;
extern const char *const kDefaultNowPlayingTemplate;

class AudioPump;
class AutomationFeed;
class LoudnessStage;
struct AutomationFeedDeleter
{
	void operator()(AutomationFeed *feed) const;
};
struct AudioPumpDeleter
{
	void operator()(AudioPump *pump) const;
};

// The track, position and play state saved with the scene collection.
struct ResumePoint
{
	std::string path;
	double position = 0.0;
	bool playing = false;
};

// The host's media signals a control or a tick sends once the media lock is released, in order.
enum class MediaSignal
{
	None,
	Started,
	Ended
};
struct MediaSignals
{
	MediaSignal items[3] = {};
	size_t count = 0;
	void add(MediaSignal signal)
	{
		if (signal != MediaSignal::None && count < 3)
			items[count++] = signal;
	}
};

// Play/Pause, Restart, Stop, Next, Previous (hotkeys.cpp).
constexpr size_t kHotkeyCount = 5;

// How the deck holding the next track takes over (media_decks.cpp).
enum class Takeover
{
	Fade,      // a command: a short fade
	AfterEnd,  // the heard track ended: from its last sample
	Crossfade, // the heard track is about to end: over the rest of it
};

// One source instance: its own host source, its private children (two media decks, a browser), its
// player and server, and the settings copied from the last update. Allocated with bmalloc in create and
// freed in destroy.
struct OverlaySource
{
	obs_source_t *source = nullptr; // the host's, not ours to release
	// What the source owns, released backwards from here: the card, the browser child, the media decks,
	// then the player with its server and loader (which the children's last callbacks may still reach).
	std::unique_ptr<MusicServer> musicServer;
	// Sends the obs-websocket events and writes the now-playing files (automation/), off the host's threads.
	std::unique_ptr<AutomationFeed, AutomationFeedDeleter> automation;
	// Evens the loudness of the tracks in the audio path (loudness_stage.h); made in create.
	std::unique_ptr<LoudnessStage> loudness;
	// The decks' sound, mixed (player/track_mixer.h) and sent as this source's audio by the pump's thread.
	TrackMixer mixer;
	std::unique_ptr<AudioPump, AudioPumpDeleter> pump; // stopped in destroy before anything it reaches goes
	MediaDeck decks[TrackMixer::kDecks];
	OBSSourceAutoRelease browserChild;
	// The deck heard now and its child (decks[heard].child), or null when there is no media type. Changed
	// under mediaMutex; the child is read without it by the host's media queries.
	std::atomic<size_t> heard{0};
	std::atomic<obs_source_t *> mediaChild{nullptr};
	// Settings: a crossfade at the end of a track (ms, 0: gapless).
	std::atomic<int> crossfadeMs{0};
	std::string css;
	// Written by update (on the video thread for a source that draws), read by the host's other threads.
	std::atomic<int32_t> width{1000};
	std::atomic<uint32_t> height{250};
	std::atomic<bool> shuffle{true};
	std::atomic<bool> loop{true};
	std::atomic<PlaybackBehavior> behavior{StopRestart};
	CardMode cardMode = CardMode::Auto;
	// The built-in card, when the source draws the card itself (video thread and graphics).
	std::unique_ptr<CardRenderer> card;
	uint64_t loadedGeneration = 0;
	bool mediaLoaded = false;

	// Guards what follows, shared by the video tick and the media controls. Taken before any player
	// operation and never while the player's own lock is held.
	std::mutex mediaMutex;
	// The player's flags the child was last brought in line with (see media_driver.cpp).
	bool appliedPlaying = false;
	bool appliedStopped = true;
	// A load the media child applies only at its next tick (see media_driver.cpp).
	bool loadPending = false;
	int loadTicks = 0;
	// The state last asked of the child that it has not shown yet, and the ticks left to wait for it
	// (see media_driver.cpp).
	enum obs_media_state expectedState = OBS_MEDIA_STATE_NONE;
	int expectedTicks = 0;
	// The settings update whose playlist is still being scanned (its loader ticket), or 0.
	uint64_t pendingPlaylist = 0;
	// Shown (activated) now; and whether the first settings update's playlist has come in. A source
	// shown before its first library arrives plays it as its activation would have.
	bool shown = false;
	bool firstPlaylistDone = false;
	// Where a saved scene collection left this source, until its first library is in (resume.cpp); and
	// whether the player stands there, so that showing the source goes on from there.
	std::optional<ResumePoint> resume;
	bool resumeCued = false;
	// The position a resumed source that does not play yet goes to once it plays (for the player's
	// generation of that moment), or -1 (media_driver.cpp).
	double resumeSeek = -1.0;
	uint64_t resumeGeneration = 0;

	// The address of the overlay page once the server runs, for the property sheet (UI thread).
	std::mutex addressMutex;
	std::string overlayUrl;
	obs_hotkey_id hotkeys[kHotkeyCount] = {OBS_INVALID_HOTKEY_ID, OBS_INVALID_HOTKEY_ID, OBS_INVALID_HOTKEY_ID,
					       OBS_INVALID_HOTKEY_ID, OBS_INVALID_HOTKEY_ID};
};

// Creates a private child of a host source type, or returns null when the host has no such type:
// libobs would otherwise make a placeholder that plays and draws nothing.
obs_source_t *createPrivateChild(const char *id, const char *name, obs_data_t *settings);

// Module state (module_entry.cpp)
obs_module_t *vesperModule();
const char *vesperText(const char *key);

// Settings and property sheet (settings.cpp)
void vesperGetDefaults(obs_data_t *settings);
obs_properties_t *vesperGetProperties(void *data);
PlaybackBehavior parsePlaybackBehavior(const char *text);
CardMode parseCardMode(const char *text);

// Life cycle, size and drawing (lifecycle.cpp)
void *vesperCreate(obs_data_t *settings, obs_source_t *source);
void vesperDestroy(void *data);
void vesperUpdate(void *data, obs_data_t *settings);
uint32_t vesperGetWidth(void *data);
uint32_t vesperGetHeight(void *data);
void vesperVideoRender(void *data, gs_effect_t *effect);
void vesperEnumSources(void *data, obs_source_enum_proc_t callback, void *param);

// Hotkeys (hotkeys.cpp)
void registerHotkeys(OverlaySource *s);
void unregisterHotkeys(OverlaySource *s);
void removeChildHotkeys(obs_source_t *child);

// The playlist of a settings update (playlist_update.cpp)
void requestPlaylistUpdate(OverlaySource *s, obs_data_t *settings);
// mediaMutex held: finishes the pending update once its outcome is in (waiting up to `wait`).
void finishPlaylistLocked(OverlaySource *s, std::chrono::milliseconds wait, MediaSignals &signals);
void addScanProgressProc(OverlaySource *s);

// Resume after a restart (resume.cpp)
void vesperSave(void *data, obs_data_t *settings);
void readResumePoint(OverlaySource *s, obs_data_t *settings);
// mediaMutex held: cues the first library at the saved point; false when there is none to go to.
bool resumeLocked(OverlaySource *s, MediaSignals &signals);

// Media driver (media_driver.cpp)
void ensureMediaChild(OverlaySource *s);
void syncMediaChild(OverlaySource *s, bool force);
void syncLocked(OverlaySource *s, bool force, Takeover how = Takeover::Fade, int64_t fadeMs = 0); // mediaMutex held
// A request of the overlay moved the player to another track (the server's thread): the media follows at
// once, as it does for OBS's media controls, rather than at the next frame.
void followTrackMove(OverlaySource *s);
MediaSignal applyActivation(OverlaySource *s); // mediaMutex held
void emitSignals(OverlaySource *s, const MediaSignals &signals);
void setAfterChildUpdateForTests(std::function<void()> hook);
void vesperVideoTick(void *data, float seconds);
void driveMediaChild(OverlaySource *s); // the media driver's share of the tick
void vesperActivate(void *data);
void vesperDeactivate(void *data);
void vesperMediaPlayPause(void *data, bool pause);
void vesperMediaRestart(void *data);
void vesperMediaStop(void *data);
void vesperMediaNext(void *data);
void vesperMediaPrevious(void *data);
int64_t vesperMediaGetDuration(void *data);
int64_t vesperMediaGetTime(void *data);
void vesperMediaSetTime(void *data, int64_t ms);
enum obs_media_state vesperMediaGetState(void *data);

// The two decks (media_decks.cpp); mediaMutex held unless said.
void createDecks(OverlaySource *s);  // create: the children, the mixer and the pump
void releaseDecks(OverlaySource *s); // destroy: the pump stopped, the children unhooked
MediaDeck &spareDeck(OverlaySource *s);
obs_data_t *deckSettings(const char *path); // a media child's settings for a local file
// The held deck takes over when it holds the player's track: true when it did.
bool takeOverLocked(OverlaySource *s, const StateSnapshot &snap, Takeover how, int64_t fadeMs);
// The heard deck goes on with other sound (a new file, a seek, a stop): the old is cut without a click,
// and a deck still going out stops.
void cutHeard(OverlaySource *s);
// A stop: nothing more of any deck is heard, at once.
void silenceHeard(OverlaySource *s);
// The video tick's share: the outgoing deck, the held deck, and the takeover near the end of a track.
void tendDecks(OverlaySource *s, MediaSignals &signals);

// Automation (automation/): the song for other plug-ins (get_metadata), and the feed of events and files.
void addMetadataProc(OverlaySource *s);
void startAutomation(OverlaySource *s);
void updateAutomation(OverlaySource *s, obs_data_t *settings);
void feedAutomation(OverlaySource *s); // the video tick's share

// Loudness (loudness_stage.cpp): the mode of a settings update, and the video tick's share.
void updateLoudness(OverlaySource *s, obs_data_t *settings);
void tickLoudness(OverlaySource *s);

// Audio reroute (audio_reroute.cpp): a deck's sound to the mixer (from its tap, deck_tap.h).
void onMediaAudio(MediaDeck *deck, const struct obs_audio_data *audio, bool muted);
