// How the shared-dictionary layout cuts the entries into frames: even
// shares of what unpacking them costs, frame 0 holding the files that lead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packer/stream/frame_plan.h"

using namespace quarne;

TEST(FramePlan, EachFrameTakesAnEvenShareOfWhatIsLeftAndFrameZeroItsLeadingFiles) {
  struct plan_case {
    const char* what;
    std::vector<std::uint64_t> costs;
    int frames;
    std::size_t leading;
    std::vector<std::size_t> cuts;
  };
  const std::vector<plan_case> cases = {
      {"even costs", {10, 10, 10, 10, 10, 10, 10, 10}, 4, 1, {0, 2, 4, 6, 8}},
      // Cut by shares of the whole, the large file would leave two frames
      // of one small file each behind it.
      {"a large file early", {1, 100, 1, 1, 1, 1, 1, 1}, 4, 1, {0, 2, 4, 6, 8}},
      {"the leading files beyond frame 0's share", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 5, 3, {0, 3, 5, 7, 9, 10}},
      {"every file leads", {5, 5, 5}, 3, 3, {0, 3}},
      {"more frames than files", {1, 1}, 4, 1, {0, 1, 2}},
      {"one frame", {3, 4, 5}, 1, 1, {0, 3}},
  };
  for (const plan_case& c : cases)
    EXPECT_EQ(plan_frames_after(c.costs, c.frames, c.leading), c.cuts) << c.what;
}
