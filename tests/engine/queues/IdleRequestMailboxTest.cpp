/*
 * Checks that the mailbox hands clients out in posting order, once each, and forgets withdrawn
 * ones.
 */
#include "engine/queues/IdleRequestMailbox.h"

#include <gtest/gtest.h>

namespace
{
// Builds distinct non-null addresses from n starting at 1; no object lives there, so they may be
// compared but never dereferenced.
IdleClient* Client(uintptr_t n)
{
    return reinterpret_cast<IdleClient*>(n * 16);
}
} // namespace

TEST(IdleRequestMailbox, KeepsPostingOrderAndTakesEachClientOnce)
{
    IdleRequestMailbox mailbox;
    EXPECT_FALSE(mailbox.HasRequests());
    EXPECT_TRUE(mailbox.TakeAll().empty());

    mailbox.Post(Client(1));
    mailbox.Post(Client(2));
    // A repeated post keeps the first place, and null adds nothing.
    mailbox.Post(Client(1));
    mailbox.Post(nullptr);
    EXPECT_TRUE(mailbox.HasRequests());
    EXPECT_EQ(mailbox.TakeAll(), (std::vector<IdleClient*>{Client(1), Client(2)}));
    EXPECT_FALSE(mailbox.HasRequests());
    EXPECT_TRUE(mailbox.TakeAll().empty());
}

TEST(IdleRequestMailbox, WithdrawnClientIsNeverHandedOut)
{
    IdleRequestMailbox mailbox;
    mailbox.Post(Client(1));
    mailbox.Post(Client(2));
    mailbox.Withdraw(Client(1));
    EXPECT_EQ(mailbox.TakeAll(), (std::vector<IdleClient*>{Client(2)}));
    mailbox.Post(Client(3));
    mailbox.Withdraw(Client(3));
    EXPECT_FALSE(mailbox.HasRequests());
}
