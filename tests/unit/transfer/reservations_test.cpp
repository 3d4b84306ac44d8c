// The room that a copy's downloads set aside before their bytes arrive:
// claims share one budget, half of the free space seen at each claim, so
// that many lying first replies cannot fill the disk together.
#include "transfer/reservations.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace corvane::transfer {
namespace {

constexpr int64_t kMiB = 1 << 20;

// A file system whose free space is what claims have not taken.
struct FakeDisk {
  int64_t free = 0;
  bool refuse = false;  // the file system cannot reserve
  std::function<Result<int64_t>()> FreeSpace() {
    return [this]() -> Result<int64_t> { return free; };
  }
  std::function<bool(int64_t)> Reserve() {
    return [this](int64_t n) {
      if (refuse) return false;
      free -= n;
      return true;
    };
  }
};

TEST(Reservations, ClaimsShareHalfOfTheFreeSpace) {
  FakeDisk disk{1000 * kMiB};
  Reservations budget;
  // Claims of the sizes first replies stated, in the order they arrived:
  // whether each was reserved.
  struct Claim {
    int64_t size;
    bool reserved;
  } claims[] = {
      {400 * kMiB, true},   // 400 of 1000 free: within half
      {200 * kMiB, false},  // 400 + 200 > half of the 600 now free
      {100 * kMiB, false},  // 500 > 300
      {10 * kMiB, false},   // 410 > 300
  };
  std::vector<std::unique_ptr<Reservation>> held;
  for (const Claim& c : claims) {
    held.push_back(std::make_unique<Reservation>(&budget));
    EXPECT_EQ(held.back()->Claim(disk.FreeSpace(), disk.Reserve(), c.size), c.reserved) << c.size;
  }
  EXPECT_EQ(budget.outstanding(), 400 * kMiB);
  EXPECT_GE(disk.free, budget.outstanding());
  // Written bytes no longer count: the first claim's room fills, and a
  // claim that did not fit before fits now.
  held[0]->Written(300 * kMiB);
  EXPECT_EQ(budget.outstanding(), 100 * kMiB);
  EXPECT_TRUE(held[1]->Claim(disk.FreeSpace(), disk.Reserve(), 200 * kMiB));
  EXPECT_EQ(budget.outstanding(), 300 * kMiB);
  // Bytes beyond a claim's room take nothing from another claim.
  held[0]->Written(500 * kMiB);
  EXPECT_EQ(budget.outstanding(), 200 * kMiB);
  // A download that ends gives back what it did not write.
  held.clear();
  EXPECT_EQ(budget.outstanding(), 0);
}

TEST(Reservations, AClaimTheFileSystemRefusesTakesNothing) {
  FakeDisk disk{1000 * kMiB, /*refuse=*/true};
  Reservations budget;
  Reservation r(&budget);
  EXPECT_FALSE(r.Claim(disk.FreeSpace(), disk.Reserve(), 10 * kMiB));
  EXPECT_EQ(budget.outstanding(), 0);
}

TEST(Reservations, WithoutABudgetNothingIsReserved) {
  FakeDisk disk{1000 * kMiB};
  Reservation r(nullptr);
  EXPECT_FALSE(r.Claim(disk.FreeSpace(), disk.Reserve(), kMiB));
  EXPECT_EQ(disk.free, 1000 * kMiB);
  r.Written(kMiB);
  r.Release();
}

TEST(Reservations, ASecondClaimReplacesTheFirst) {
  // A download fetched again from its start claims anew for the new version.
  FakeDisk disk{1000 * kMiB};
  Reservations budget;
  Reservation r(&budget);
  ASSERT_TRUE(r.Claim(disk.FreeSpace(), disk.Reserve(), 300 * kMiB));
  disk.free += 300 * kMiB;  // the file was cut to nothing
  ASSERT_TRUE(r.Claim(disk.FreeSpace(), disk.Reserve(), 100 * kMiB));
  EXPECT_EQ(budget.outstanding(), 100 * kMiB);
}

}  // namespace
}  // namespace corvane::transfer
