/*
 * Checks the run-time class records behind CObject: the chain of bases that IsKindOf follows, the
 * schema and factory a record carries, and the registry that finds records by name. The four small
 * classes differ in what they declare, from one known for its kind alone to one with a versionable
 * schema. The registry is shared by the whole process, so the test that uses it starts from an
 * unregistered class and removes it again.
 */
#include "platform/mfc/CObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{
class RtAnimal : public CObject
{
    DECLARE_DYNAMIC(RtAnimal, CObject)
};

class RtDog : public RtAnimal
{
    DECLARE_SERIAL(RtDog, RtAnimal, 2)
};

class RtPuppy : public RtDog
{
    DECLARE_SERIAL(RtPuppy, RtDog, VERSIONABLE_SCHEMA | 7)
};

class RtStone : public CObject
{
    DECLARE_SERIAL(RtStone, CObject, 1)
};
} // namespace

TEST(CObject, IsKindOfFollowsTheDeclaredBases)
{
    // CreateObject returns a new object that the caller owns.
    std::unique_ptr<CObject> puppy(RUNTIME_CLASS(RtPuppy)->CreateObject());
    ASSERT_NE(puppy, nullptr);
    EXPECT_EQ(puppy->GetRuntimeClass(), RUNTIME_CLASS(RtPuppy));
    EXPECT_NE(dynamic_cast<RtPuppy*>(puppy.get()), nullptr);

    EXPECT_TRUE(puppy->IsKindOf(RUNTIME_CLASS(RtPuppy)));
    EXPECT_TRUE(puppy->IsKindOf(RUNTIME_CLASS(RtDog)));
    EXPECT_TRUE(puppy->IsKindOf(RUNTIME_CLASS(RtAnimal)));
    EXPECT_TRUE(puppy->IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_FALSE(puppy->IsKindOf(RUNTIME_CLASS(RtStone)));

    // The relation goes from a class to its bases; a base object is not of the derived kind.
    RtDog dog;
    EXPECT_FALSE(dog.IsKindOf(RUNTIME_CLASS(RtPuppy)));
    EXPECT_TRUE(dog.IsSerializable());
}

TEST(CObject, RuntimeClassRecordsCarryNameSchemaAndFactory)
{
    const CRuntimeClass* puppy = RUNTIME_CLASS(RtPuppy);
    EXPECT_STREQ(puppy->m_lpszClassName, "RtPuppy");
    // The top bit marks the class as versionable and the rest is the number, so 0x80000007 is
    // stored as schema 7.
    EXPECT_EQ(puppy->m_wSchema, 0x80000007u);
    EXPECT_TRUE(puppy->IsVersionable());
    EXPECT_EQ(puppy->StoredSchema(), 7);
    EXPECT_EQ(puppy->m_pBaseClass, RUNTIME_CLASS(RtDog));

    EXPECT_FALSE(RUNTIME_CLASS(RtDog)->IsVersionable());
    EXPECT_EQ(RUNTIME_CLASS(RtDog)->StoredSchema(), 2);

    // A class only known for IsKindOf is neither creatable nor stored.
    EXPECT_EQ(RUNTIME_CLASS(RtAnimal)->CreateObject(), nullptr);
    EXPECT_FALSE(RUNTIME_CLASS(RtAnimal)->IsSerializable());
    EXPECT_FALSE(RUNTIME_CLASS(CObject)->IsSerializable());
}

TEST(CObject, RegistryFindsClassesByExactNameOnlyOnceRegistered)
{
    // Declaring a class serialisable does not register it. This first check holds only while
    // nothing else in the process has registered the name.
    EXPECT_EQ(FindRuntimeClass("RtStone"), nullptr);
    ASSERT_TRUE(RegisterRuntimeClass(RUNTIME_CLASS(RtStone)));
    EXPECT_TRUE(RegisterRuntimeClass(RUNTIME_CLASS(RtStone))); // again: nothing changes

    EXPECT_EQ(FindRuntimeClass("RtStone"), RUNTIME_CLASS(RtStone));
    // Neither another case nor a shorter name matches, and a null name finds nothing.
    EXPECT_EQ(FindRuntimeClass("rtstone"), nullptr);
    EXPECT_EQ(FindRuntimeClass("RtSton"), nullptr);
    EXPECT_EQ(FindRuntimeClass(nullptr), nullptr);
    const auto all = RegisteredRuntimeClasses();
    // One entry after two registrations: the second call returned true without adding a duplicate.
    EXPECT_EQ(std::count(all.begin(), all.end(), RUNTIME_CLASS(RtStone)), 1);

    // A different record under a taken name is refused; the first keeps the name.
    static constexpr CRuntimeClass impostor{"RtStone", 1, &RtDog::CreateObject, &CObject::classInfo};
    EXPECT_FALSE(RegisterRuntimeClass(&impostor));
    EXPECT_EQ(FindRuntimeClass("RtStone"), RUNTIME_CLASS(RtStone));
    // Removal goes by the record itself, not its name; otherwise the impostor could remove the
    // class that holds the name.
    EXPECT_FALSE(UnregisterRuntimeClass(&impostor));

    EXPECT_TRUE(UnregisterRuntimeClass(RUNTIME_CLASS(RtStone)));
    EXPECT_EQ(FindRuntimeClass("RtStone"), nullptr);
    EXPECT_FALSE(UnregisterRuntimeClass(RUNTIME_CLASS(RtStone)));
}
