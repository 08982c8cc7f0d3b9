#pragma once

#include <obs-data.h>

#include <cstdint>
#include <string>
#include <vector>

// What a settings update holds, as far as deciding what it does to the music.
struct SettingsSeen
{
	// The settings every update applies by rescanning and stopping.
	std::vector<std::string> playlist;
	bool shuffle = true;
	bool loop = true;
	uint32_t behavior = 0;
	int64_t width = 0;
	int64_t height = 0;
	std::string css;
	// How the library is scanned: track names, following its folders.
	std::string scan;
	// Every other setting of the source, as text (card, sound, automation, ...).
	std::string others;
	bool keepPlaying = false; // "When settings change": keep playing
};

SettingsSeen readSettingsSeen(obs_data_t *settings);

// What an update does, from the settings of the update before (none for the first) and its own.
struct UpdatePlan
{
	bool restart = false;    // rescan, stopped at the start of the new play order (as every update does)
	bool rescan = false;     // rescan, the current track playing on when it is still in the library
	bool setShuffle = false; // a new play order now, the current track kept
	bool setLoop = false;
};

UpdatePlan planUpdate(const SettingsSeen *before, const SettingsSeen &now);

// The player's shuffle and loop, when a command changed them (the panel, obs-websocket, a hotkey), written
// into the source's settings, so that its Properties show what plays. Video thread; skipped while an
// update runs or its scan is to be installed.
struct OverlaySource;
struct StateSnapshot;
void writeBackPlayerFlags(OverlaySource *s, const StateSnapshot &snap);
