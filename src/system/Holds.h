// When a file operation is tried again: on Windows another program (an antivirus scanning a new
// file, the search indexer, a sync client) opens a user's file for a moment and shares it with
// nobody, and every call that needs the file fails until it lets go. Those failures are worth a
// few more tries, with a growing wait, for about two seconds in all; any other failure is
// final at once. Plain rules, so that they can be checked without a system to fail.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace tallyspot::system {

// The Windows errors of a passing hold, by number (winerror.h), so that any system can check
// the rules.
namespace windows_error {
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kLockViolation = 33;
// ReplaceFileW's own: the old file could not be moved aside; the replacement could not take its
// name, the old file kept its own; the replacement could not take its name, the old file is
// under the backup name.
inline constexpr std::uint32_t kUnableToRemoveReplaced = 1175;
inline constexpr std::uint32_t kUnableToMoveReplacement = 1176;
inline constexpr std::uint32_t kUnableToMoveReplacement2 = 1177;
}  // namespace windows_error

// Whether a call that failed with this Windows error may succeed once another program lets go
// of the file. Access is denied too while a file waits to be deleted by its last holder, or is
// mapped by one; but a read-only file is denied for good.
constexpr bool MayBeAPassingHold(std::uint32_t error, bool read_only) {
  switch (error) {
    case windows_error::kSharingViolation:
    case windows_error::kLockViolation:
    case windows_error::kUnableToRemoveReplaced:
    case windows_error::kUnableToMoveReplacement:
    case windows_error::kUnableToMoveReplacement2:
      return true;
    case windows_error::kAccessDenied:
      return !read_only;
    default:
      return false;
  }
}

// The waits between the tries of one step: short at first, since most holds last a few tens of
// milliseconds, then growing to a longest wait, until they come to the budget. A step held for
// 300 ms is through after some 310 ms; one held for good fails after the budget.
class HoldBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirstWait{10};
  static constexpr std::chrono::milliseconds kLongestWait{250};
  static constexpr std::chrono::milliseconds kBudget{2000};

  // The wait before the next try, or nothing once the waits have come to the budget.
  std::optional<std::chrono::milliseconds> Next() {
    if (waited_ >= kBudget) return std::nullopt;
    const std::chrono::milliseconds wait = std::min(next_, kBudget - waited_);
    waited_ += wait;
    next_ = std::min(next_ * 2, kLongestWait);
    return wait;
  }

 private:
  std::chrono::milliseconds waited_{0};
  std::chrono::milliseconds next_ = kFirstWait;
};

}  // namespace tallyspot::system
