// The decision after each poll, on its own: which alert a price raises
// against the two thresholds, with no worker, window or clock.
#include "monitor/AlertToRaise.h"

#include <gtest/gtest.h>

#include <ostream>

namespace monitor {

std::ostream& operator<<(std::ostream& out, AlertKind kind) {
  switch (kind) {
    case AlertKind::kNone:
      return out << "none";
    case AlertKind::kRise:
      return out << "rise";
    case AlertKind::kFall:
      return out << "fall";
  }
  return out << "?";
}

namespace {

TEST(AlertToRaise, FallFirstThenRiseWithinTheMarginNeverAtZeroNorWhileOn) {
  using enum AlertKind;
  struct Row {
    const char* name;
    double price, fallTo, riseTo;
    bool alertOn;
    AlertKind want;
  } rows[] = {
      {"between the thresholds", 6, 5, 7, false, kNone},
      {"at the fall-to price", 5, 5, 7, false, kFall},
      {"below the fall-to price", 4.5, 5, 7, false, kFall},
      {"at the rise-to price", 7, 5, 7, false, kRise},
      {"above the rise-to price", 409.2, 5, 7, false, kRise},
      {"both hold: the fall comes first", 6, 7, 5, false, kFall},
      {"both hold at once: the fall comes first", 6, 6, 6, false, kFall},

      // The margin: a difference of exactly 0.0000001 still reaches a
      // threshold (these tiny values subtract without rounding), twice that
      // does not; 0.0000001 written in decimals beside a whole number comes
      // out a little larger, and misses.
      {"0.0000001 above the fall-to price", 3e-7, 2e-7, 1, false, kFall},
      {"0.0000002 above the fall-to price", 4e-7, 2e-7, 1, false, kNone},
      {"0.0000001 below the rise-to price", 2e-7, -1, 3e-7, false, kRise},
      {"0.0000002 below the rise-to price", 2e-7, -1, 4e-7, false, kNone},
      {"5.0000001 against a fall-to of 5", 5.0000001, 5, 7, false, kNone},
      {"6.9999999 against a rise-to of 7", 6.9999999, 5, 7, false, kNone},
      {"5.00000005 against a fall-to of 5", 5.00000005, 5, 7, false, kFall},
      {"6.99999995 against a rise-to of 7", 6.99999995, 5, 7, false, kRise},

      // A price within the margin of 0 is no price.
      {"price 0 below the fall-to price", 0, 5, 7, false, kNone},
      {"price 0 at both thresholds", 0, 0, 0, false, kNone},
      {"price 0, negative thresholds", 0, -1, -1, false, kNone},
      {"price 0.0000001", 1e-7, 5, 7, false, kNone},
      {"price -0.0000001", -1e-7, 5, 7, false, kNone},
      {"price 0.0000002", 2e-7, 5, 7, false, kFall},
      {"a negative price", -5, 0, 7, false, kFall},

      // An empty threshold reads 0: a rise-to of 0 is reached by any price,
      // a fall-to of 0 by none above it.
      {"rise-to 0", 6, 5, 0, false, kRise},
      {"fall-to 0", 6, 0, 7, false, kNone},
      {"both 0", 6, 0, 0, false, kRise},

      // One alert at a time.
      {"alert on, fall-to reached", 4, 5, 7, true, kNone},
      {"alert on, rise-to reached", 8, 5, 7, true, kNone},
      {"alert on, both reached", 6, 7, 5, true, kNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(AlertToRaise({row.price, row.fallTo, row.riseTo, row.alertOn}), row.want);
  }
}

}  // namespace
}  // namespace monitor
