#pragma once

#include "platform.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Ends an owner's wait for its thread: joins it once it says it is done (`done`, under `mutex`, signalled
// through `finished`) within `grace`; otherwise the thread is held in the system (a network drive that
// stopped answering) and is left to finish on its own, with its own share of the state. It returns into
// this module's code, which must stay loaded until then.
inline void joinOrLeave(std::thread &thread, std::mutex &mutex, std::condition_variable &finished, const bool &done,
			std::chrono::milliseconds grace)
{
	std::unique_lock<std::mutex> lock(mutex);
	const bool left = finished.wait_for(lock, grace, [&] { return done; });
	lock.unlock();
	if (left) {
		thread.join();
	} else {
		keepModuleLoaded();
		thread.detach();
	}
}
