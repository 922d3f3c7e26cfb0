#pragma once
// Which alert a price raises, from the price and the two thresholds as
// numbers: the worker's decision after each poll, with nothing read from the
// window or the clock.

namespace monitor {

enum class AlertKind { kNone, kRise, kFall };

struct PriceCheck {
  double price = 0;
  double fallTo = 0;  // an empty threshold reads 0 and counts as 0
  double riseTo = 0;
  bool alertOn = false;  // an alert is being signalled already
};

// The fall-to price is checked first: a price at or below it (within
// 0.0000001) raises the fall alert, even where the rise-to price holds too;
// then a price at or above the rise-to price (within 0.0000001) raises the
// rise alert. A price within 0.0000001 of 0 (none, or no number) never
// alerts, and nothing is raised while an alert is on.
AlertKind AlertToRaise(const PriceCheck& check);

}  // namespace monitor
