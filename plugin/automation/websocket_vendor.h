#pragma once

#include "now_playing.h"

// The module's obs-websocket vendor "VesperMusicView": requests that list, read and drive our sources by
// name, and the events the sources' automation threads send. Without obs-websocket nothing happens.
void registerWebsocketVendor(); // obs_module_post_load only
void emitTrackChanged(const NowPlaying &moment);
void emitPlaybackStateChanged(const NowPlaying &moment);
// "LyricsLine": the synced lyric line now sung ("text", empty when none is).
void emitLyricsLine(const NowPlaying &moment);
// "RequestQueued": a request joined the queue ("position", "requester", "track").
void emitRequestQueued(const NowPlaying &moment, const RequestEntry &entry, size_t position);
// Whether obs-websocket took the vendor (events have somewhere to go).
bool websocketVendorReady();
