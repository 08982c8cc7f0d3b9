#pragma once

#include <httplib.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>

// The server's workers: one thread per connection being served, up to a limit. A browser keeps idle
// connections open on its own (the source's browser, a dock, a tab each hold some), so a fixed pair of
// workers could all sit waiting on idle or slow clients while a state poll queued behind them. Two
// threads always stay; further ones leave after a while without work. Beyond the limit, connections wait
// for a free thread.
//
// The threads get a large stack of their own: the HTTP library matches routes and Range headers with
// std::regex, which recurses once per character, and a header of its maximum length (8 KiB) would
// overflow the 1-2 MiB a thread gets by default on Windows.
class ConnectionPool : public httplib::TaskQueue
{
public:
	ConnectionPool(size_t keep, size_t limit, std::chrono::milliseconds idleExit);
	~ConnectionPool() override;

	void enqueue(std::function<void()> fn) override;
	void shutdown() override; // runs what is queued, then joins every thread

	size_t threads(); // for tests

private:
	struct Worker
	{
		ConnectionPool *pool;
		pthread_t thread;
		bool finished = false;
	};
	static void *run(void *worker);
	void work(Worker &self);
	void reapFinished(); // mutex_ held

	const size_t keep_;
	const size_t limit_;
	const std::chrono::milliseconds idleExit_;
	std::mutex mutex_;
	std::condition_variable ready_;
	std::deque<std::function<void()>> jobs_;
	std::list<Worker> workers_;
	size_t idle_ = 0;
	size_t live_ = 0;
	bool stopping_ = false;
};
