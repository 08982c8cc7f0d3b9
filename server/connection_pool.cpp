#include "connection_pool.h"

ConnectionPool::ConnectionPool(size_t keep, size_t limit, std::chrono::milliseconds idleExit)
    : keep_(keep), limit_(limit), idleExit_(idleExit)
{
}

ConnectionPool::~ConnectionPool()
{
	shutdown();
}

size_t ConnectionPool::threads()
{
	std::lock_guard<std::mutex> lock(mutex_);
	return threads_.size() - finished_.size();
}

void ConnectionPool::reapFinished()
{
	for (const std::thread::id id : finished_) {
		auto it = threads_.find(id);
		if (it != threads_.end()) {
			it->second.join(); // it has left its loop; only its return is left
			threads_.erase(it);
		}
	}
	finished_.clear();
}

void ConnectionPool::enqueue(std::function<void()> fn)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (stopping_)
		return;
	reapFinished();
	jobs_.push_back(std::move(fn));
	if (jobs_.size() > idle_ && threads_.size() < limit_) {
		std::thread thread([this] { work(); });
		const std::thread::id id = thread.get_id();
		threads_.emplace(id, std::move(thread));
	}
	ready_.notify_one();
}

void ConnectionPool::work()
{
	std::unique_lock<std::mutex> lock(mutex_);
	for (;;) {
		if (jobs_.empty()) {
			if (stopping_)
				return;
			idle_++;
			const bool woken =
				ready_.wait_for(lock, idleExit_, [&] { return stopping_ || !jobs_.empty(); });
			idle_--;
			const size_t live = threads_.size() - finished_.size();
			if (!woken && live > keep_) {
				finished_.push_back(std::this_thread::get_id());
				return;
			}
			continue;
		}
		std::function<void()> job = std::move(jobs_.front());
		jobs_.pop_front();
		lock.unlock();
		job();
		lock.lock();
	}
}

void ConnectionPool::shutdown()
{
	std::map<std::thread::id, std::thread> threads;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		stopping_ = true;
		ready_.notify_all();
		threads.swap(threads_);
		finished_.clear();
	}
	for (auto &entry : threads)
		entry.second.join();
}
