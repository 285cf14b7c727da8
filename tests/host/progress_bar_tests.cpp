// The compression progress bar: redrawn in place only when the whole
// percentage changes, its line ended once at the end.
#include <gtest/gtest.h>

#include <sstream>

#include "packer/cli/progress_bar.h"

using quarne::progress_bar;

TEST(ProgressBar, RedrawsOnlyWhenThePercentageChangesAndEndsItsLineOnce) {
  std::ostringstream out;
  {
    progress_bar bar(out, "compressing");
    bar.update(0, 3 << 20);
    bar.update(1000, 3 << 20);  // still 0%
    bar.update(3 << 19, 3 << 20);
    bar.update(3 << 20, 3 << 20);
    bar.finish();
  }  // the destructor adds nothing after finish()
  EXPECT_EQ(out.str(),
            "\rcompressing [------------------------]   0%  0.0 MiB of 3.0 MiB"
            "\rcompressing [############------------]  50%  1.5 MiB of 3.0 MiB"
            "\rcompressing [########################] 100%  3.0 MiB of 3.0 MiB\n");
}

TEST(ProgressBar, DrawsNothingWhenNeverUpdated) {
  std::ostringstream out;
  { progress_bar bar(out, "compressing"); }
  EXPECT_EQ(out.str(), "");
}
