#include "platform/mfc/ArchiveOpenRecords.h"

#include "platform/mfc/ArchiveTestSupport.h"
#include "platform/mfc/CArchive.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Reads a reference to an inner probe, and notes which records were open while it was read.
class OpenRecordProbe : public CObject
{
    DECLARE_SERIAL(OpenRecordProbe, CObject, 1)

public:
    bool selfOpen = false;
    bool outerOpen = false;
    OpenRecordProbe* outer = nullptr;
    std::unique_ptr<OpenRecordProbe> inner;
    static inline OpenRecordProbe* reading = nullptr;
    static inline const CObject* lastRead = nullptr;

    void Serialize(CArchive& ar) override
    {
        selfOpen = IsArchiveRecordOpen(this);
        lastRead = this;
        outer = reading;
        outerOpen = IsArchiveRecordOpen(outer);
        reading = this;
        struct Restore
        {
            OpenRecordProbe* previous;
            ~Restore() { reading = previous; }
        } restore{outer};
        inner.reset(static_cast<OpenRecordProbe*>(ar.ReadObject(RUNTIME_CLASS(OpenRecordProbe))));
    }
};
} // namespace

// A record is open from its first byte to its last, for the records nested in it too, and closes when
// it ends, whether it was read whole or failed.
TEST(ArchiveOpenRecords, ARecordIsOpenWhileItAndWhatItEnclosesAreRead)
{
    ASSERT_TRUE(RegisterRuntimeClass(RUNTIME_CLASS(OpenRecordProbe)));
    const archive_test::Bytes whole =
        archive_test::ByteWriter().NewClass(1, "OpenRecordProbe").U16(0x8001).U16(0).bytes;
    archive_test::Load(whole,
                       [](CArchive& ar)
                       {
                           std::unique_ptr<CObject> read(ar.ReadObject(nullptr));
                           auto* outer = dynamic_cast<OpenRecordProbe*>(read.get());
                           ASSERT_NE(outer, nullptr);
                           ASSERT_NE(outer->inner, nullptr);
                           EXPECT_TRUE(outer->selfOpen);
                           EXPECT_TRUE(outer->inner->selfOpen);
                           EXPECT_TRUE(outer->inner->outerOpen);
                           EXPECT_FALSE(IsArchiveRecordOpen(outer));
                           EXPECT_FALSE(IsArchiveRecordOpen(outer->inner.get()));
                       });

    // Cut inside the inner record: both fail, and neither stays open.
    archive_test::Bytes cut = whole;
    cut.pop_back();
    archive_test::Load(cut,
                       [](CArchive& ar)
                       {
                           OpenRecordProbe::lastRead = nullptr;
                           EXPECT_THROW(ar.ReadObject(nullptr), CArchiveException);
                           ASSERT_NE(OpenRecordProbe::lastRead, nullptr);
                           EXPECT_FALSE(IsArchiveRecordOpen(OpenRecordProbe::lastRead));
                       });
    EXPECT_FALSE(IsArchiveRecordOpen(nullptr));
    UnregisterRuntimeClass(RUNTIME_CLASS(OpenRecordProbe));
}
