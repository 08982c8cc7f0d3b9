/*
 * Runs queued jobs on threads started on demand. enqueue adds a job, and a thread when the waiting
 * jobs outnumber the idle workers; each worker takes jobs from the front until it times out idle
 * or the pool stops. mutex_ guards the queue, the worker list and the counters, and is released
 * while a job runs. A leaving worker only marks its entry; a later enqueue or shutdown joins the
 * thread and drops the entry.
 */
#include "connection_pool.h"

namespace {

constexpr size_t kStackSize = 16 << 20;

} // namespace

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
	return live_;
}

void ConnectionPool::reapFinished()
{
	for (auto it = workers_.begin(); it != workers_.end();) {
		if (it->finished) {
			pthread_join(it->thread, nullptr); // it has left its loop; only its return is left
			it = workers_.erase(it);
		} else {
			++it;
		}
	}
}

void ConnectionPool::enqueue(std::function<void()> fn)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (stopping_)
		return;
	reapFinished();
	jobs_.push_back(std::move(fn));
	// One idle worker and two waiting jobs: 2 > 1 starts a thread, unless the limit is reached.
	if (jobs_.size() > idle_ && live_ < limit_) {
		Worker &worker = workers_.emplace_back();
		worker.pool = this;
		pthread_attr_t attributes;
		pthread_attr_init(&attributes);
		pthread_attr_setstacksize(&attributes, kStackSize);
		// The new thread blocks on mutex_ until enqueue releases it, so it finds itself already
		// counted in live_.
		if (pthread_create(&worker.thread, &attributes, run, &worker) == 0)
			live_++;
		else
			workers_.pop_back();
		pthread_attr_destroy(&attributes);
	}
	ready_.notify_one();
}

void *ConnectionPool::run(void *worker)
{
	auto *self = static_cast<Worker *>(worker);
	self->pool->work(*self);
	return nullptr;
}

void ConnectionPool::work(Worker &self)
{
	std::unique_lock<std::mutex> lock(mutex_);
	for (;;) {
		if (jobs_.empty()) {
			if (stopping_)
				break;
			idle_++;
			const bool woken =
				ready_.wait_for(lock, idleExit_, [&] { return stopping_ || !jobs_.empty(); });
			idle_--;
			// Checked under the lock, so workers timing out together cannot take live_ below
			// keep_.
			if (!woken && live_ > keep_)
				break;
			continue;
		}
		std::function<void()> job = std::move(jobs_.front());
		jobs_.pop_front();
		lock.unlock();
		job();
		lock.lock();
	}
	live_--;
	self.finished = true;
}

void ConnectionPool::shutdown()
{
	std::list<Worker> workers;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		stopping_ = true;
		ready_.notify_all();
	}
	// Workers finish what is queued and leave; each marks itself finished, and all are joined here.
	for (;;) {
		std::unique_lock<std::mutex> lock(mutex_);
		if (workers_.empty())
			return;
		Worker &worker = workers_.front();
		const pthread_t thread = worker.thread;
		// Joined without the lock, which the worker needs in order to leave. The entry stays put
		// meanwhile: with stopping_ set, enqueue returns before it reaps.
		lock.unlock();
		pthread_join(thread, nullptr);
		lock.lock();
		workers_.pop_front();
	}
}
