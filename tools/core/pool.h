// Work done in parallel and finished in order: tasks are handed out to a
// few threads through a bounded queue, and their results come back to the
// submitting thread in the order the tasks were submitted. With one
// thread, each task runs at once on the caller's thread.
//
// A pool can also choose for itself: it starts on the caller's thread,
// timing the tasks and the caller's own work between them, and starts as
// many threads as it takes for the tasks to keep up with the caller (up
// to a most), once that pays: not for a few tasks in all, nor for tasks
// too short to be worth handing over.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TaskResult {
    bool ok = true;
    std::string why;            // the reason when not ok
    std::vector<uint8_t> bytes; // output to be written in order, if any
    uint64_t stored = 0;        // bytes the task wrote to a file itself
};

class OrderedPool
{
  public:
    using Task = std::function<TaskResult()>;
    using Done = std::function<bool(TaskResult &)>; // false stops the work

    // At most `in_flight` tasks are queued or running at a time (0: twice
    // the threads and two more).
    OrderedPool(unsigned threads, Done done, size_t in_flight = 0);
    // A pool that chooses between the caller's thread and up to `most`
    // threads, for about `expected` tasks in all; `in_flight` as above, a
    // most whatever it chooses.
    struct Choose {
        unsigned most = 1;
        uint64_t expected = 0;
        size_t in_flight = 0;
    };
    OrderedPool(const Choose &choose, Done done);
    ~OrderedPool();

    // The threads working, so far: 1 while tasks run on the caller's.
    unsigned threads() const { return threads_; }

    // Queues a task; waits while too many are in flight, and hands
    // finished results to `done` in order. False once `done` said stop.
    bool submit(Task task);
    // Waits for every task and hands out the remaining results.
    bool finish();

  private:
    struct Slot {
        Task task;
        TaskResult result;
        bool finished = false;
    };
    void work();
    bool drain(bool all);
    void start(unsigned threads);
    void consider();
    bool run_here(Task &task);

    unsigned threads_;
    size_t limit_;
    Done done_;
    bool stopped_ = false;
    std::mutex m_;
    std::condition_variable wake_workers_, wake_owner_;
    std::deque<std::shared_ptr<Slot>> order_; // submitted, not yet handed out
    std::deque<std::shared_ptr<Slot>> queue_; // not yet started
    bool closing_ = false;
    std::vector<std::thread> workers_;

    // Choosing: the most threads, the tasks expected, and the time the
    // tasks run on the caller's thread took and the caller's time between
    // them (seconds), from the second task on.
    bool choosing_ = false;
    unsigned most_ = 1;
    uint64_t expected_ = 0, ran_ = 0, next_look_ = 8;
    size_t cap_ = 0;
    double task_time_ = 0, caller_time_ = 0, last_ = 0;
};

// Runs task(i) for every i from 0 to count - 1 on `threads` threads and
// hands each result to done(i, result) on this thread, in order. False once
// done said stop (the tasks not yet started are not run).
bool each_in_order(size_t count, unsigned threads, const std::function<TaskResult(size_t)> &task,
                   const std::function<bool(size_t, TaskResult &)> &done);

// The number of threads to use by default: the machine's processors.
unsigned default_threads();
