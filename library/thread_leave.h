#pragma once

#include "platform.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

// Starts `thread` on `body` unless it runs: one that left for want of work (said by `done`, which the
// thread sets under the owner's lock as its last act there) is joined first. The owner's lock is held.
template <class Body>
void startUnlessRunning(std::thread &thread, bool &done, Body &&body)
{
	if (thread.joinable()) {
		if (!done)
			return;
		thread.join();
	}
	done = false;
	thread = std::thread(std::forward<Body>(body));
}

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
