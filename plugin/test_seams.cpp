// Built into the test build of the module only (vesper-music-view-seams): lets a host test hold every
// playlist scan at its start, as a slow disk would, count the scans that started, and slow down the
// loading of files into the media child.

#include "overlay_source.h"

#include "library/loader.h"

#include <obs-module.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool> held{false};
std::atomic<int> started{0};

void gate(const std::atomic<bool> &cancel)
{
	started++;
	while (held && !cancel)
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

} // namespace

extern "C" {

// While held, every scan waits before it starts, until released or cancelled (superseded, destroyed).
EXPORT void vesper_test_hold_scans(bool hold)
{
	LibraryLoader::setScanGate(gate);
	held = hold;
}

EXPORT int vesper_test_scans_started(void)
{
	return started;
}

// Every file handed to a media child is followed by this long a pause, as a busy host would make it.
EXPORT void vesper_test_delay_child_updates(int ms)
{
	if (ms <= 0)
		DeckPlayback::setAfterChildUpdateForTests(nullptr);
	else
		DeckPlayback::setAfterChildUpdateForTests(
			[ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}
}
