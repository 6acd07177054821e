// The diary session's progress arithmetic in byte mode and item mode.
#include <gtest/gtest.h>

#include "QDaylumeProgress.h"

TEST(DaylumeProgress, ByteModeAddsWhatEachReportMoved)
{
    CQDaylumeProgress progress;
    EXPECT_FALSE(progress.IsItemMode());
    LONGLONG done = 0;
    progress.BeginItem(1);
    for (ULONGLONG report : {100, 300, 300, 1024})
        done = progress.Update(report, 1024, 0, done);
    EXPECT_EQ(1024, done) << "a repeated report adds nothing";
    EXPECT_EQ(1024, progress.Update(0, 0, 0, done)) << "a total of 0 changes nothing";
    EXPECT_EQ(1024, progress.Update(500, 1024, 0, done)) << "a lower report adds nothing";

    // The next file's count starts again: its first report counts in full.
    progress.EndFile();
    done = progress.Update(50, 200, 0, done);
    EXPECT_EQ(1074, done);
    done = progress.Update(200, 200, 0, done);
    EXPECT_EQ(1224, done);
    progress.BeginItem(1);
    EXPECT_EQ(1224 + 10, progress.Update(10, 20, 1, done)) << "a new item starts its count too";
    EXPECT_EQ(1224 + 10 + 10, progress.Update(40, 20, 1, done + 10)) << "a report past the total counts the total";
}

TEST(DaylumeProgress, ItemModePlacesDoneInTheItemsShare)
{
    CQDaylumeProgress progress;
    progress.SetIncomingObjectCount(3);
    ASSERT_TRUE(progress.IsItemMode());
    progress.BeginItem(1);
    EXPECT_EQ(2500, progress.Update(1024, 4096, 0, 0));
    EXPECT_EQ(10000, progress.Update(4096, 4096, 0, 2500));

    // Two files copied of three, half of the third, two items done before.
    progress.BeginItem(3);
    progress.EndFile();
    EXPECT_EQ(25000, progress.Update(512, 1024, 2, 0));
    progress.EndFile();
    EXPECT_EQ(28333, progress.Update(512, 1024, 2, 0));

    // An item without files never divides by zero.
    progress.BeginItem(0);
    EXPECT_EQ(15000, progress.Update(1, 2, 1, 0));

    progress.Reset();
    EXPECT_FALSE(progress.IsItemMode()) << "each session starts in byte mode";
    EXPECT_EQ(7, progress.Update(7, 10, 5, 0));
}
