#pragma once

#include <obs-module.h>
#include <obs.hpp>

#include "card/card_renderer.h"
#include "lyrics_follow.h"
#include "playback/deck_playback.h"
#include "session/music_server.h"
#include "settings_change.h"
#include "song_requests.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

class AutomationFeed;
class LoudnessStage;
struct AutomationFeedDeleter
{
	void operator()(AutomationFeed *feed) const;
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
	// Playback through the two media decks, their mixer and the pump (playback/deck_playback.h); made
	// when the host has a media type, released in destroy before anything its threads reach goes.
	std::unique_ptr<DeckPlayback> playback;
	OBSSourceAutoRelease browserChild;
	std::string css;
	// Written by update (on the video thread for a source that draws), read by the host's other threads.
	std::atomic<int32_t> width{1000};
	std::atomic<uint32_t> height{250};
	std::atomic<bool> shuffle{true};
	std::atomic<bool> loop{true};
	std::atomic<PlaybackBehavior> behavior{StopRestart};
	// The settings of the last update, to tell what the next one changes (none before the first); held by
	// an update for its whole run, so that the tick's write-back of the player's flags keeps out of it.
	std::optional<SettingsSeen> lastSettings;
	std::mutex settingsMutex;
	CardMode cardMode = CardMode::Auto;
	// The built-in card, when the source draws the card itself (video thread and graphics).
	std::unique_ptr<CardRenderer> card;
	// The lyrics of the current track, followed while the card, the now-playing files or obs-websocket
	// show them (video thread).
	LyricsFollower lyrics;
	LyricsMode lyricsMode = LyricsMode::Off;
	bool writesFiles = false; // a now-playing folder is set
	// The request queue kept across restarts (video thread); whether the card names who asked.
	RequestKeeper requestKeeper;
	std::atomic<bool> cardShowsRequester{true};

	// Guards what follows and the playback, shared by the video tick, the media controls and the
	// overlay's commands. Taken before any player operation and never while the player's own lock is held.
	std::mutex mediaMutex;
	// The next track of the play order, as the player's order stood (generation, orderVersion).
	std::string nextPath;
	uint64_t nextFor[2] = {~0ull, ~0ull};
	// Tracks passed over in a row because they cannot be played, and those already named in the log.
	int32_t unplayableRun = 0;
	std::set<std::string> unplayableNamed;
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
bool browserAvailable(); // the host has a browser source type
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

// The playlist of a settings update (playlist_update.cpp): rescanned and stopped as every update does, or
// with keepPlaying, the current track playing on when it is still in the new library.
void requestPlaylistUpdate(OverlaySource *s, obs_data_t *settings, bool keepPlaying = false);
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
void syncLocked(OverlaySource *s, bool force, Takeover how = Takeover::Fade); // mediaMutex held
// A request of the overlay changed the player (the server's thread): the media follows at once, as it
// does for OBS's media controls, rather than at the next frame.
void followCommand(OverlaySource *s);
MediaSignal applyActivation(OverlaySource *s); // mediaMutex held
void emitSignals(OverlaySource *s, const MediaSignals &signals);
void vesperVideoTick(void *data, float seconds);
// The media driver's share of the tick; true when it left `snap` holding the player as it left it.
bool driveMediaChild(OverlaySource *s, float seconds, StateSnapshot &snap);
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

// Automation (automation/): the song for other plug-ins (get_metadata), and the feed of events and files.
void addMetadataProc(OverlaySource *s);
void startAutomation(OverlaySource *s);
void updateAutomation(OverlaySource *s, obs_data_t *settings);
// The video tick's share, with the current track's lyrics (null when none are followed).
void feedAutomation(OverlaySource *s, const StateSnapshot &snap, const Lyrics *lyrics);

// Loudness (loudness_stage.cpp): the mode of a settings update, and the video tick's share.
void updateLoudness(OverlaySource *s, obs_data_t *settings);
void tickLoudness(OverlaySource *s, const StateSnapshot &snap);
