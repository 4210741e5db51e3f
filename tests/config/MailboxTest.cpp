// The PC-display mailbox against the simulated unit and its hand display.

#include "Displaycommunication.h"
#include "LiveFixture.h"

using namespace qz;
using namespace qz::test;
using namespace std::chrono_literals;

namespace {

// Fixture over the live simulated unit: each test gets a fresh mailbox bound to the configuration
// entry id_pc_display_comm of device QZ.
class Mailbox : public LiveUnit {
protected:
    void SetUp() override
    {
        LiveUnit::SetUp();
        // The 1000 is the wait the timeout test uses up: ten reads at 100 ms steps reach it.
        display = std::make_unique<PCD_Communication>(&conf, "QZ", "id_pc_display_comm", 1000);
    }

    std::unique_ptr<PCD_Communication> display;
};

TEST_F(Mailbox, ReadDisplayIdentity)
{
    ASSERT_TRUE(display->ReadDisplayIdentity());
    // The simulated display: word 0x0203, C 2, version 1.1, MS 4.
    EXPECT_EQ(display->ident_m, 0x0203);
    EXPECT_EQ(display->ident_c, 2);
    EXPECT_EQ(display->version_major, 1);
    EXPECT_EQ(display->version_minor, 1);
    EXPECT_EQ(display->ident_ms, 4);
    // The text shows the word in decimal after the version: 0x0203 is 2*256+3 = 515, hence M:515.
    EXPECT_EQ(display->IdentityText(), "1.1 (M:515 C:2 MS:4)");
    EXPECT_TRUE(display->EnterDisplayProgramming());
}

TEST_F(Mailbox, ASilentDisplayTimesOutAndClearsTheIdentity)
{
    ASSERT_TRUE(display->ReadDisplayIdentity());
    unit->setDisplayPresent(false);
    // Each request on the watched port moves this clock on by 100 ms, so the wait is measured in
    // requests rather than real time.
    RequestClock clock(100ms);
    clock.watch(comm.GetPort());
    ScopedClock scoped(clock);

    // Counted from here so that the reads of the first, successful identity read stay out of the
    // total.
    const int readsBefore = unit->commandCount(kCmdReadVectorElement);
    EXPECT_FALSE(display->ReadDisplayIdentity());
    // A failed read zeroes every identity field instead of keeping what the first read found.
    EXPECT_EQ(display->ident_m, 0);
    EXPECT_EQ(display->ident_c, 0);
    EXPECT_EQ(display->version_major, 0);
    EXPECT_EQ(display->version_minor, 0);
    EXPECT_EQ(display->ident_ms, 0);
    // One read per 100 ms step until 1000 ms have passed, and no more.
    EXPECT_EQ(unit->commandCount(kCmdReadVectorElement) - readsBefore, 10);
    EXPECT_FALSE(display->EnterDisplayProgramming());
}

TEST_F(Mailbox, TheRefusalAnswerEndsTheWaitAtOnce)
{
    // At 1 ms a step, a full 1000 ms wait takes a thousand requests, so an elapsed time below 1000
    // ms shows the wait ended on the answer.
    RequestClock clock(1ms);
    clock.watch(comm.GetPort());
    ScopedClock scoped(clock);
    // The display answers 255 to a request it does not know.
    ASSERT_TRUE(display->WriteMailbox(7));
    EXPECT_FALSE(display->WaitAnswer(7));
    EXPECT_LT(clock.elapsed(), 1000ms);
    std::uint8_t element = 0;
    ASSERT_TRUE(display->ReadMailbox(0, element));
    EXPECT_EQ(element, 255);
}

TEST_F(Mailbox, NotifyDoesNotWaitForTheDisplay)
{
    unit->setDisplayAnswerDelay(0ms);
    const int reads = unit->commandCount(kCmdReadVectorElement);
    EXPECT_TRUE(display->NotifyDisplay());
    EXPECT_EQ(unit->commandCount(kCmdReadVectorElement), reads);
    // The notification is a write of 1 to column 0 of the mailbox parameter; no reads follow it.
    EXPECT_EQ(unit->parameter("id_pc_display_comm", 0), 1);

    unit->setDisplayPresent(false);
    // With the display gone the call still succeeds, because it only writes.
    EXPECT_TRUE(display->NotifyDisplay());
}

TEST_F(Mailbox, WithoutTheMailboxInTheConfigurationEverythingFails)
{
    PCD_Communication nowhere(&conf, "QZ", "no_such_mailbox", 1000);
    std::uint8_t element = 0;
    EXPECT_FALSE(nowhere.WriteMailbox(1));
    EXPECT_FALSE(nowhere.ReadMailbox(0, element));
    EXPECT_FALSE(nowhere.NotifyDisplay());
    EXPECT_FALSE(nowhere.ReadDisplayIdentity());
    // None of the four calls sent a single write to the unit.
    EXPECT_EQ(unit->commandCount(kCmdWriteVectorElement), 0);
}

} // namespace
