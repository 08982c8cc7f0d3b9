/*
 * Puts the terminal on standard input into unbuffered, unechoed mode for the object's lifetime;
 * without a terminal it stays inactive, and read returns -1 at once instead of waiting.
 */
#include "terminal_keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

static_assert(sizeof(termios) <= 64, "room for the saved terminal settings");

TerminalKeys::TerminalKeys()
{
	if (!isatty(STDIN_FILENO))
		return;
	termios current;
	if (tcgetattr(STDIN_FILENO, &current) != 0)
		return;
	std::memcpy(saved_, &current, sizeof current);
	current.c_lflag &= ~(ICANON | ECHO); // keys arrive one by one; Ctrl+C still signals
	// With both at 0, ::read never blocks, so poll alone sets the wait.
	current.c_cc[VMIN] = 0;
	current.c_cc[VTIME] = 0;
	active_ = tcsetattr(STDIN_FILENO, TCSANOW, &current) == 0;
}

TerminalKeys::~TerminalKeys()
{
	if (!active_)
		return;
	termios saved;
	std::memcpy(&saved, saved_, sizeof saved);
	tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

int TerminalKeys::read(int timeoutMs)
{
	if (!active_)
		return -1;
	pollfd p = {STDIN_FILENO, POLLIN, 0};
	if (poll(&p, 1, timeoutMs) <= 0)
		return -1;
	// Unsigned, so byte 0xFF returns as 255, distinct from -1.
	unsigned char c;
	return ::read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}
