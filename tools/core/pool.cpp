#include "tools/core/pool.h"

#include <math.h>
#include <signal.h>

#include "tools/core/clock.h"

OrderedPool::OrderedPool(unsigned threads, Done done, size_t in_flight)
    : threads_(1), limit_(0), done_(std::move(done))
{
    cap_ = in_flight;
    if (threads > 1)
        start(threads);
}

OrderedPool::OrderedPool(const Choose &choose, Done done)
    : threads_(1), limit_(0), done_(std::move(done))
{
    choosing_ = choose.most > 1 && choose.expected > 2;
    most_ = choose.most;
    expected_ = choose.expected;
    cap_ = choose.in_flight;
}

void OrderedPool::start(unsigned threads)
{
    threads_ = threads;
    limit_ = 2 * (size_t)threads_ + 2;
    if (cap_ && cap_ < limit_)
        limit_ = cap_;
    // Signals go to the submitting thread, which handles the cleanup.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    for (unsigned i = 0; i < threads_; i++)
        workers_.emplace_back([this] { work(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Runs a task on the caller's thread, timing it and the caller's work
// since the task before.
bool OrderedPool::run_here(Task &task)
{
    double t0 = choosing_ ? now_seconds() : 0;
    TaskResult r = task();
    double t1 = choosing_ ? now_seconds() : 0;
    if (!done_(r))
        stopped_ = true;
    if (choosing_) {
        // The first task (often a whole first picture) says little of the
        // rest, and there is no caller's time before it.
        if (ran_ > 0) {
            task_time_ += t1 - t0;
            caller_time_ += t0 - last_;
        }
        last_ = t1;
        if (++ran_ == next_look_)
            consider();
    }
    return !stopped_;
}

// With n threads the tasks take task/n a task and the caller its own time,
// at the same time; on the caller's thread alone they take both in turn.
// Threads start when that is at least a fifth faster, over work that is
// worth it; the choice is looked at again as more tasks run.
void OrderedPool::consider()
{
    next_look_ *= 2;
    uint64_t n = ran_ - 1;
    double task = task_time_ / n, caller = caller_time_ / n;
    double left = (double)(expected_ > ran_ ? expected_ - ran_ : 0) * (task + caller);
    const double handing = 20e-6; // handing a task over and back, about
    if (left < 0.02 || task < 2 * handing)
        return;
    unsigned want = (unsigned)ceil(task / (caller + handing));
    if (want > most_)
        want = most_;
    if (want < 1)
        want = 1;
    double threaded = fmax(caller + handing, task / want);
    if ((task + caller) / threaded < 1.2)
        return;
    choosing_ = false;
    start(want);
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
        if (queue_.empty())
            return;
        std::shared_ptr<Slot> s = queue_.front();
        queue_.pop_front();
        lock.unlock();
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
    if (workers_.empty())
        return run_here(task);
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
    if (workers_.empty())
        return !stopped_;
    return drain(true);
}

unsigned default_threads()
{
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

bool each_in_order(size_t count, unsigned threads, const std::function<TaskResult(size_t)> &task,
                   const std::function<bool(size_t, TaskResult &)> &done)
{
    size_t next = 0;
    OrderedPool pool(threads, [&](TaskResult &r) { return done(next++, r); });
    for (size_t i = 0; i < count; i++)
        if (!pool.submit([&task, i] { return task(i); }))
            break;
    return pool.finish() && next == count;
}
