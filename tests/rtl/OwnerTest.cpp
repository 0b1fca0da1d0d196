// The owner closes each handle exactly once, whatever moves it goes through.
#include "rtl/Owner.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace {

std::vector<int> gClosed;
void CloseFake(int AHandle) { gClosed.push_back(AHandle); }
using TFake = rtl::TOwner<int, CloseFake, -1>;

struct FakeNode {};
std::vector<FakeNode*> gFreed;
void FreeNode(FakeNode* ANode) { gFreed.push_back(ANode); }
using TNodeOwner = rtl::TOwner<FakeNode*, FreeNode>;

class Owner : public ::testing::Test {
 protected:
  void SetUp() override {
    gClosed.clear();
    gFreed.clear();
  }
};

TEST_F(Owner, ClosesItsHandleOnceWhenItGoes) {
  { TFake owner(7); }
  EXPECT_EQ(gClosed, std::vector<int>{7});
}

TEST_F(Owner, NeverClosesTheInvalidValueButClosesZeroWhenMinusOneIsInvalid) {
  {
    TFake none;
    TFake failed(-1);
    TFake zero(0);
    EXPECT_FALSE(none);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(zero);
  }
  EXPECT_EQ(gClosed, std::vector<int>{0});
  { TNodeOwner none; EXPECT_FALSE(none); }
  EXPECT_TRUE(gFreed.empty());
}

TEST_F(Owner, AMoveHandsTheHandleOverAndTheTargetClosesWhatItHeld) {
  {
    TFake first(1);
    TFake second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), 1);
    TFake third(3);
    third = std::move(second);
    EXPECT_EQ(gClosed, std::vector<int>{3});
    // A move into itself keeps the handle (through a second name, as a
    // self-move happens in real code).
    TFake& same = third;
    third = std::move(same);
    EXPECT_EQ(third.get(), 1);
  }
  EXPECT_EQ(gClosed, (std::vector<int>{3, 1}));
}

TEST_F(Owner, ReleaseGivesTheHandleUpAndResetClosesTheOldOne) {
  FakeNode node;
  {
    TNodeOwner owner(&node);
    EXPECT_EQ(owner.release(), &node);
    EXPECT_FALSE(owner);
  }
  EXPECT_TRUE(gFreed.empty());
  {
    TFake owner(4);
    owner.reset(5);
    EXPECT_EQ(gClosed, std::vector<int>{4});
    owner.reset();
    EXPECT_EQ(gClosed, (std::vector<int>{4, 5}));
    EXPECT_FALSE(owner);
  }
  EXPECT_EQ(gClosed, (std::vector<int>{4, 5}));
}

static_assert(!std::is_copy_constructible_v<TFake> && !std::is_copy_assignable_v<TFake>);

}  // namespace
