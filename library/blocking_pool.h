#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// A few threads for work that can block in the system for as long as the system likes: opening a file or
// reading its tags on a network drive that stopped answering. Nobody ever waits for them. stop() drops
// what is queued and lets idle threads go; a thread stuck in a call is left to finish on its own, which it
// can, because each job owns what it touches.
class BlockingPool
{
public:
	explicit BlockingPool(size_t maxThreads);
	~BlockingPool(); // stops
	BlockingPool(const BlockingPool &) = delete;
	BlockingPool &operator=(const BlockingPool &) = delete;

	// Runs the job on a pool thread; false once stopped (the job is dropped).
	bool submit(std::function<void()> job);
	void stop();

private:
	struct State
	{
		std::mutex mutex;
		std::condition_variable work;
		std::condition_variable gone;
		std::deque<std::function<void()>> jobs;
		size_t threads = 0;
		size_t idle = 0;
		bool stopping = false;
	};
	static void run(std::shared_ptr<State> state);

	const size_t maxThreads_;
	std::shared_ptr<State> state_;
};
