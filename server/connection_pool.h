#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// The server's workers: one thread per connection being served, up to a limit. A browser keeps idle
// connections open on its own (the source's browser, a dock, a tab each hold some), so a fixed pair of
// workers could all sit waiting on idle or slow clients while a state poll queued behind them. Two
// threads always stay; further ones leave after a while without work. Beyond the limit, connections wait
// for a free thread.
class ConnectionPool : public httplib::TaskQueue
{
public:
	ConnectionPool(size_t keep, size_t limit, std::chrono::milliseconds idleExit);
	~ConnectionPool() override;

	void enqueue(std::function<void()> fn) override;
	void shutdown() override; // runs what is queued, then joins every thread

	size_t threads(); // for tests

private:
	void work();
	void reapFinished(); // mutex_ held

	const size_t keep_;
	const size_t limit_;
	const std::chrono::milliseconds idleExit_;
	std::mutex mutex_;
	std::condition_variable ready_;
	std::deque<std::function<void()>> jobs_;
	std::map<std::thread::id, std::thread> threads_;
	std::vector<std::thread::id> finished_;
	size_t idle_ = 0;
	bool stopping_ = false;
};
