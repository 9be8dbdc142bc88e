/*
 * Steps a queue of capacity 5 through an all-or-nothing refusal, a partial pop, a tail that wraps
 * to slot 0, a full queue and an empty one.
 */
#include "platform/audio/buffers/SpscQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvella {
namespace {

TEST(SpscQueue, PushesAllOrNothingAndPopsInOrderAcrossTheWrap) {
  SpscQueue<int> q(5);
  EXPECT_EQ(q.capacity(), 5u);
  const int first[] = {1, 2, 3};
  ASSERT_TRUE(q.push(first, 3));
  const int tooMany[] = {4, 5, 6};
  // Six slots with three in use leave (0 + 6 − 3 − 1) % 6 = 2 free.
  EXPECT_FALSE(q.push(tooMany, 3)) << "three do not fit in the two free slots";
  EXPECT_EQ(q.size(), 3u);
  int out[5] = {};
  ASSERT_EQ(q.pop(out, 2), 2u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  // Head is 2 and tail is 3: these values fill slots 3 to 5 and the tail wraps to 0, where 7 then
  // goes.
  ASSERT_TRUE(q.push(tooMany, 3));  // wraps round the end of the slots
  ASSERT_TRUE(q.push(7));
  EXPECT_FALSE(q.push(8)) << "full";
  ASSERT_EQ(q.pop(out, 5), 5u);
  EXPECT_EQ(std::vector<int>(out, out + 5), (std::vector<int>{3, 4, 5, 6, 7}));
  int one = 0;
  EXPECT_FALSE(q.pop(one)) << "empty";
  EXPECT_EQ(q.pop(out, 5), 0u);
}

}  // namespace
}  // namespace orvella
