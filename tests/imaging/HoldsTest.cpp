// The rules for trying a file step again while another program holds the file: which Windows
// errors are worth another try, and how long the tries go on.
#include "system/Holds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tallyspot::system {
namespace {

using std::chrono::milliseconds;

TEST(Holds, OnlyTheErrorsOfAPassingHoldAreTriedAgain) {
  struct Case {
    const char* name;
    std::uint32_t error;
    bool read_only;
    bool again;
  };
  const Case cases[] = {
      {"sharing violation", 32, false, true},
      {"lock violation", 33, false, true},
      {"access denied, a file waiting to be deleted or mapped", 5, false, true},
      {"access denied, a read-only file", 5, true, false},
      {"ReplaceFileW: the old file not moved aside", 1175, false, true},
      {"ReplaceFileW: the new file not moved in, the old one in place", 1176, false, true},
      {"ReplaceFileW: the new file not moved in, the old one aside", 1177, false, true},
      {"file not found", 2, false, false},
      {"path not found", 3, false, false},
      {"disk full", 112, false, false},
      {"file exists", 80, false, false},
      {"invalid name", 123, false, false},
      {"network name deleted", 64, false, false},
      {"not same device", 17, false, false},
      {"no error", 0, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MayBeAPassingHold(c.error, c.read_only), c.again) << c.name;
  }
}

std::vector<milliseconds> AllWaits() {
  HoldBackoff backoff;
  std::vector<milliseconds> waits;
  while (const auto wait = backoff.Next()) {
    waits.push_back(*wait);
    if (waits.size() > 1000) break;
  }
  return waits;
}

// The waits start short, grow, never pass the longest, and come to the budget, about two
// seconds; after that there is no further try.
TEST(Holds, TheWaitsGrowToTheirLongestAndComeToTheBudget) {
  const std::vector<milliseconds> waits = AllWaits();
  ASSERT_FALSE(waits.empty());
  EXPECT_LE(waits.front(), milliseconds(10));
  milliseconds total{0};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    EXPECT_GT(waits[i], milliseconds(0)) << "wait " << i;
    EXPECT_LE(waits[i], HoldBackoff::kLongestWait) << "wait " << i;
    // Only the last one is cut short, to end on the budget.
    if (i > 0 && i + 1 < waits.size()) {
      EXPECT_GE(waits[i], waits[i - 1]) << "wait " << i;
    }
    total += waits[i];
  }
  EXPECT_EQ(total, HoldBackoff::kBudget);
  EXPECT_GE(HoldBackoff::kBudget, milliseconds(1500));
  EXPECT_LE(HoldBackoff::kBudget, milliseconds(2500));
  EXPECT_EQ(waits[waits.size() - 2], HoldBackoff::kLongestWait) << "the waits never grew";

  HoldBackoff spent;
  while (spent.Next()) {
  }
  EXPECT_FALSE(spent.Next());
}

// A hold of 300 ms, the length an antivirus scan of a new picture takes, is outlasted by a try
// soon after it ends, not a longest wait later.
TEST(Holds, AShortHoldCostsLittleMoreThanItsLength) {
  const milliseconds hold{300};
  milliseconds waited{0};
  for (const milliseconds wait : AllWaits()) {
    waited += wait;
    if (waited >= hold) break;
  }
  EXPECT_GE(waited, hold);
  EXPECT_LE(waited, hold + milliseconds(100));
}

}  // namespace
}  // namespace tallyspot::system
