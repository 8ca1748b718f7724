// The ordered pool: results in the order work was given, and a stop drops
// what is left; a pool that chooses its threads starts them only when the
// tasks are long enough and many enough to pay.
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/core/pool.h"

namespace
{

// ---- the ordered pool -------------------------------------------------------

TEST(OrderedPool, ResultsComeInOrderAndAStopDropsTheRest)
{
    for (unsigned threads : {1u, 4u}) {
        std::vector<int> seen;
        OrderedPool pool(threads, [&](TaskResult &r) {
            seen.push_back(r.bytes[0]);
            return r.bytes[0] != 30;
        });
        std::atomic<int> ran{0};
        for (int i = 0; i < 100; i++)
            pool.submit([i, &ran] {
                // Later tasks finish sooner, so order is not luck.
                usleep((unsigned)(100 - i) * 20);
                ran++;
                TaskResult r;
                r.bytes = {(uint8_t)i};
                return r;
            });
        EXPECT_FALSE(pool.finish());
        ASSERT_EQ(seen.size(), 31u) << threads;
        for (int i = 0; i <= 30; i++)
            EXPECT_EQ(seen[i], i);
        EXPECT_LT(ran.load(), 100) << "tasks after the stop were not all run";
    }
}

// Tasks of `task_us` each, `count` of them, in a pool that may use up to
// four threads: the threads it ended with, and whether the results came in
// order.
unsigned chosen_threads(unsigned task_us, int count, bool *in_order)
{
    OrderedPool::Choose c;
    c.most = 4;
    c.expected = (uint64_t)count;
    std::vector<int> seen;
    OrderedPool pool(c, [&](TaskResult &r) {
        seen.push_back(r.bytes[0] | r.bytes[1] << 8);
        return true;
    });
    for (int i = 0; i < count; i++)
        pool.submit([i, task_us] {
            if (task_us)
                usleep(task_us);
            TaskResult r;
            r.bytes = {(uint8_t)i, (uint8_t)(i >> 8)};
            return r;
        });
    EXPECT_TRUE(pool.finish());
    *in_order = (int)seen.size() == count;
    for (int i = 0; i < (int)seen.size(); i++)
        *in_order = *in_order && seen[i] == i;
    return pool.threads();
}

TEST(OrderedPool, ChoosesThreadsOnlyWhereTheyPay)
{
    struct Case {
        const char *what;
        unsigned task_us;
        int count;
        unsigned threads;
    } cases[] = {
        {"long tasks, many of them: all four threads", 2000, 120, 4},
        {"tasks too short to hand over: the caller's thread", 0, 3000, 1},
        {"long tasks, too few to be worth it: the caller's thread", 2000, 6, 1},
    };
    for (const Case &k : cases) {
        bool in_order = false;
        EXPECT_EQ(chosen_threads(k.task_us, k.count, &in_order), k.threads) << k.what;
        EXPECT_TRUE(in_order) << k.what;
    }
}

} // namespace
