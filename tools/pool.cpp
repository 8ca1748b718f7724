/*
 * Workers take slots from queue_ in any order of completion, while order_ keeps the same slots in
 * submission order, so drain() hands a result to done_ only when its slot reaches the front. m_
 * guards both queues and the finished flags; stopped_ needs no lock because only the submitting
 * thread touches it. finish() must come before destruction, or results still waiting are lost.
 */
#include "tools/pool.h"

#include <signal.h>

OrderedPool::OrderedPool(unsigned threads, Done done, size_t in_flight)
    : threads_(threads ? threads : 1), limit_(in_flight ? in_flight : 2 * (size_t)threads_ + 2),
      done_(std::move(done))
{
    if (threads_ == 1)
        return;
    // Signals go to the submitting thread, which handles the cleanup.
    sigset_t all, old;
    // New threads inherit the mask, so it is blocked before they start and restored after.
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    for (unsigned i = 0; i < threads_; i++)
        workers_.emplace_back([this] { work(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

OrderedPool::~OrderedPool()
{
    {
        std::lock_guard<std::mutex> lock(m_);
        closing_ = true;
        queue_.clear();
    }
    wake_workers_.notify_all();
    for (std::thread &t : workers_)
        t.join();
}

void OrderedPool::work()
{
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        wake_workers_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        // Empty after the wait means closing_ is set.
        if (queue_.empty())
            return;
        std::shared_ptr<Slot> s = queue_.front();
        queue_.pop_front();
        lock.unlock();
        // Runs without m_, so other workers and the submitter can go on.
        TaskResult r = s->task();
        lock.lock();
        s->result = std::move(r);
        s->task = nullptr;
        s->finished = true;
        wake_owner_.notify_one();
    }
}

bool OrderedPool::drain(bool all)
{
    for (;;) {
        std::shared_ptr<Slot> head;
        {
            std::unique_lock<std::mutex> lock(m_);
            if (order_.empty())
                return !stopped_;
            // Finished results not yet handed out count too: with 4 threads the limit is 10, and
            // the tenth slot makes submit() wait for the oldest.
            bool must_wait = all || order_.size() >= limit_;
            if (!order_.front()->finished) {
                if (!must_wait)
                    return !stopped_;
                wake_owner_.wait(lock, [this] { return order_.front()->finished; });
            }
            head = order_.front();
            order_.pop_front();
        }
        if (!stopped_ && !done_(head->result)) {
            stopped_ = true;
            // Tasks not started are dropped; those running finish, and
            // their results are not handed out.
            std::lock_guard<std::mutex> lock(m_);
            // The loop still pops these slots from order_; unmarked, it would wait forever for
            // tasks no worker will take.
            for (auto &s : queue_)
                s->finished = true;
            queue_.clear();
        }
    }
}

bool OrderedPool::submit(Task task)
{
    if (stopped_)
        return false;
    if (threads_ == 1) {
        TaskResult r = task();
        if (!done_(r))
            stopped_ = true;
        return !stopped_;
    }
    auto s = std::make_shared<Slot>();
    s->task = std::move(task);
    {
        std::lock_guard<std::mutex> lock(m_);
        order_.push_back(s);
        queue_.push_back(s);
    }
    wake_workers_.notify_one();
    return drain(false);
}

bool OrderedPool::finish()
{
    if (threads_ == 1)
        return !stopped_;
    return drain(true);
}

unsigned default_threads()
{
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}
