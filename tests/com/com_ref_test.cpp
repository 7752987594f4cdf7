/*
 * Tests ComRef and ComObject's QueryInterface with Counted, which offers two interfaces and counts
 * its live instances. Each counting test resets live_objects and checks it after reassignment, Put
 * and scope end, so a missing or extra Release shows as a wrong count.
 */
#include <gtest/gtest.h>

#include "com/com_object.h"

namespace {

struct IFirst : IUnknown {
  static constexpr IID kIid = "{11111111-0000-0000-0000-000000000001}"_guid;
};
struct ISecond : IUnknown {
  static constexpr IID kIid = "{11111111-0000-0000-0000-000000000002}"_guid;
};
struct INotOffered : IUnknown {
  static constexpr IID kIid = "{11111111-0000-0000-0000-000000000003}"_guid;
};

// Raised by each Counted constructor and lowered by each destructor.
int live_objects = 0;

class Counted final : public ComObject<IFirst, ISecond> {
 public:
  Counted() { ++live_objects; }
  ~Counted() override { --live_objects; }
};

TEST(ComRef, ReleasesOnReassignmentAndAtScopeEnd) {
  live_objects = 0;
  {
    ComRef<Counted> a = MakeComObject<Counted>();
    ComRef<Counted> b = MakeComObject<Counted>();
    EXPECT_EQ(live_objects, 2);
    a = nullptr;
    EXPECT_EQ(live_objects, 1);
    EXPECT_FALSE(a);
    a = b;  // a shares b's object
    b = nullptr;
    EXPECT_EQ(live_objects, 1);
    ComRef<IFirst> first;
    ASSERT_EQ(a.As(first), S_OK);
    a = MakeComObject<Counted>();  // the old object is still held by `first`
    EXPECT_EQ(live_objects, 2);
  }
  // Scope end releases a, and first's hold on the older object: the count goes from 2 to 0.
  EXPECT_EQ(live_objects, 0);
}

TEST(ComRef, PutReleasesWhatWasHeld) {
  live_objects = 0;
  ComRef<IFirst> ref;
  // Each temporary from MakeComObject dies with its statement, so only ref keeps it alive; the
  // second PutVoid must release the first object, leaving 1.
  ASSERT_EQ(MakeComObject<Counted>()->QueryInterface(IFirst::kIid, ref.PutVoid()), S_OK);
  ASSERT_EQ(MakeComObject<Counted>()->QueryInterface(IFirst::kIid, ref.PutVoid()), S_OK);
  EXPECT_EQ(live_objects, 1);
  ref = nullptr;
  EXPECT_EQ(live_objects, 0);
}

TEST(QueryInterface, EveryInterfaceGivesTheSameIdentity) {
  const auto object = MakeComObject<Counted>();
  ComRef<IFirst> first;
  ComRef<ISecond> second;
  ASSERT_EQ(object.As(first), S_OK);
  ASSERT_EQ(first.As(second), S_OK);
  ComRef<IUnknown> via_first, via_second;
  ASSERT_EQ(first.As(via_first), S_OK);
  ASSERT_EQ(second.As(via_second), S_OK);
  // Identity: the IUnknown reached from either interface is the same pointer.
  EXPECT_EQ(via_first.Get(), via_second.Get());
  // Round trip: the interface queried back is the same pointer.
  ComRef<IFirst> again;
  ASSERT_EQ(via_second.As(again), S_OK);
  EXPECT_EQ(again.Get(), first.Get());
}

TEST(QueryInterface, MissingInterfaceGivesNoInterfaceAndNullOut) {
  const auto object = MakeComObject<Counted>();
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(object->QueryInterface(INotOffered::kIid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // A null out pointer is refused with E_POINTER.
  EXPECT_EQ(object->QueryInterface(IFirst::kIid, nullptr), E_POINTER);
}

}  // namespace
