#pragma once

#include "session/music_server.h"

#include <string>
#include <vector>

// Library tracks t0..t(n-1) whose ids name their library position.
inline std::vector<Track> makeTracks(int n)
{
	std::vector<Track> tracks;
	for (int i = 0; i < n; i++) {
		Track t;
		t.id = "t" + std::to_string(i);
		t.title = "Track " + std::to_string(i);
		t.path = "/music/" + t.id + ".mp3";
		tracks.push_back(t);
	}
	return tracks;
}

// Swaps a library of these tracks into the player, as the loader does with a scan's.
inline bool installLibrary(MusicServer &player, const std::vector<Track> &tracks, std::string &message)
{
	TrackList::Builder builder;
	for (const Track &track : tracks)
		builder.add(track);
	return player.librarySink().installTrackList(builder.finish(), message);
}

inline void loadTracks(MusicServer &player, int n)
{
	std::string message;
	installLibrary(player, makeTracks(n), message);
}

// A player of n tracks, in order or shuffled, playing the one at place `at` of its order.
inline void startAt(MusicServer &player, int n, int at, bool shuffle, bool loop)
{
	player.setShuffle(shuffle);
	player.setLoop(loop);
	loadTracks(player, n);
	player.play();
	for (int i = 0; i < at; i++)
		player.next();
}
