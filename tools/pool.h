// Work done in parallel and finished in order: tasks are handed out to a
// few threads through a bounded queue, and their results come back to the
// submitting thread in the order the tasks were submitted. With one
// thread, each task runs at once on the caller's thread.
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
    ~OrderedPool();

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
};

// The number of threads to use by default: the machine's processors.
unsigned default_threads();
