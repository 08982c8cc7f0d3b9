#pragma once

#include <string>

class Player;

// A control request body, read the way the overlay writes it: fixed quoted words searched in a fixed
// order (the first present decides), numbers read after their key's colon, flags by plain substrings.
// The body is never parsed as JSON.
struct ControlCommand
{
	enum Kind
	{
		None,
		ClearSeek,
		Seek,
		Play,
		Pause,
		Stop,
		Restart,
		Toggle,
		Next,
		Previous,
		Progress,
		Shuffle
	};
	Kind kind = None;
	double seconds = 0.0;   // Seek
	double position = -1.0; // Progress (-1: keep)
	double duration = -1.0; // Progress (-1: keep)
	bool ended = false;     // Progress
	bool enabled = true;    // Shuffle
};

ControlCommand readControlCommand(const std::string &body);
void runControlCommand(Player &player, const ControlCommand &command);
