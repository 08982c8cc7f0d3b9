#pragma once

// The host's media source logs its whole settings (about a dozen lines, full paths) at info level at
// each update, and our decks update it at every track. Those lines are passed on at debug level; every
// other line reaches the host's log as it was.
void quietChildSettingsLog();
void restoreHostLog(); // at unload, unless another handler was put in front of ours since
