#pragma once

// Single key presses from a terminal: raw mode while the object lives, restored after.
class TerminalKeys
{
public:
	TerminalKeys();
	~TerminalKeys();
	TerminalKeys(const TerminalKeys &) = delete;
	TerminalKeys &operator=(const TerminalKeys &) = delete;

	bool active() const { return active_; }
	// The next key pressed within timeoutMs, or -1.
	int read(int timeoutMs);

private:
	bool active_ = false;
	char saved_[64] = {}; // the terminal's settings (struct termios) before raw mode
};
