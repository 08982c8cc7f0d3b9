#include "blocking_pool.h"

#include "platform.h"

#include <chrono>
#include <thread>

namespace {

// An idle thread leaves after this long; a stop waits this long for threads that are about to leave.
constexpr std::chrono::seconds kIdleExit{2};
constexpr std::chrono::milliseconds kStopGrace{20};

} // namespace

BlockingPool::BlockingPool(size_t maxThreads) : maxThreads_(maxThreads), state_(std::make_shared<State>()) {}

BlockingPool::~BlockingPool()
{
	stop();
}

bool BlockingPool::submit(std::function<void()> job)
{
	std::lock_guard<std::mutex> lock(state_->mutex);
	if (state_->stopping)
		return false;
	state_->jobs.push_back(std::move(job));
	if (state_->jobs.size() > state_->idle && state_->threads < maxThreads_) {
		try {
			std::thread(run, state_).detach();
			state_->threads++;
		} catch (const std::system_error &) {
			// no thread to be had: the job waits for a busy one
		}
	}
	state_->work.notify_one();
	return true;
}

void BlockingPool::run(std::shared_ptr<State> state)
{
	nameThisThread("vmv-files");
	std::unique_lock<std::mutex> lock(state->mutex);
	for (;;) {
		if (state->jobs.empty()) {
			if (state->stopping)
				break;
			state->idle++;
			const bool woken = state->work.wait_for(
				lock, kIdleExit, [&] { return state->stopping || !state->jobs.empty(); });
			state->idle--;
			if (!woken)
				break;
			continue;
		}
		std::function<void()> job = std::move(state->jobs.front());
		state->jobs.pop_front();
		lock.unlock();
		job();
		job = nullptr; // what the job held goes before the lock is taken again
		lock.lock();
	}
	state->threads--;
	state->gone.notify_all();
}

void BlockingPool::stop()
{
	std::deque<std::function<void()>> dropped;
	std::unique_lock<std::mutex> lock(state_->mutex);
	state_->stopping = true;
	dropped.swap(state_->jobs);
	state_->work.notify_all();
	if (!state_->gone.wait_for(lock, kStopGrace, [&] { return state_->threads == 0; })) {
		// A thread is stuck in the system. It will return into this module's code, so the module must
		// outlive it even if the host unloads it meanwhile.
		keepModuleLoaded();
	}
	lock.unlock();
}
