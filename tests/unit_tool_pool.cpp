// The ordered pool: results in the order work was given, and a stop drops
// what is left.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/pool.h"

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

} // namespace
