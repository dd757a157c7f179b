/*
 * Checks that QueueMonitorMarks keeps a peak per direction and a lasting overflow flag, which Peek
 * leaves alone and TakeAndReset returns and clears.
 */
#include "engine/queues/QueueMonitorMarks.h"
#include "engine/queues/interThreadQue.h"

#include "QueueTestHelpers.h"

#include <gtest/gtest.h>

TEST(QueueMonitorMarks, KeepTheLargestReadableCountUntilTakenAndThenStartAgain)
{
    QueueMonitorMarks marks;
    marks.NoteGuiToDspReadable(300);
    marks.NoteGuiToDspReadable(100);
    marks.NoteDspToGuiReadable(50);
    marks.NoteDspToGuiReadable(70);

    const auto taken = marks.TakeAndReset();
    EXPECT_EQ(taken.guiToDspPeak, 300);
    EXPECT_EQ(taken.dspToGuiPeak, 70);
    const auto after = marks.Peek();
    EXPECT_EQ(after.guiToDspPeak, 0);
    EXPECT_EQ(after.dspToGuiPeak, 0);

    marks.NoteGuiToDspReadable(20);
    EXPECT_EQ(marks.Peek().guiToDspPeak, 20);
}

TEST(QueueMonitorMarks, OverflowFlagStaysSetAfterTheQueueIsDirectAgainUntilTaken)
{
    interThreadQue dspToGui(10000);
    QueueMonitorMarks marks;
    marks.NoteDspToGui(dspToGui);
    EXPECT_FALSE(marks.Peek().dspToGuiOverflowSeen);

    // The payload and its 12 header bytes come to 12012, more than the 9999 a ring of 10000 holds,
    // so the rest overflows.
    queue_test::SendFieldByField(dspToGui, 1, 1, queue_test::Pattern(12000, 1));
    ASSERT_FALSE(dspToGui.IsDirect());
    marks.NoteDspToGui(dspToGui);
    EXPECT_TRUE(marks.Peek().dspToGuiOverflowSeen);
    EXPECT_EQ(marks.Peek().dspToGuiPeak, dspToGui.Readable());

    queue_test::RecordingUser user;
    // The payload is longer than the ring, so it takes several flushes and reads; once it is
    // delivered the queue is direct again, yet the flag must still be set.
    while (user.messages.empty())
    {
        dspToGui.Flush();
        dspToGui.ReadAndDispatch(user);
    }
    ASSERT_TRUE(dspToGui.IsDirect());
    marks.NoteDspToGui(dspToGui);
    EXPECT_TRUE(marks.TakeAndReset().dspToGuiOverflowSeen);
    EXPECT_FALSE(marks.Peek().dspToGuiOverflowSeen);
}
