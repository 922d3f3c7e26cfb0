#include "monitor/AlertToRaise.h"

#include <cmath>

namespace monitor {
namespace {

// A price equal to a threshold counts as reaching it.
constexpr double kMargin = 0.0000001;
constexpr double kNegativeMargin = -0.0000001;

}  // namespace

AlertKind AlertToRaise(const PriceCheck& check) {
  const double value = check.price;
  if (value - check.fallTo <= kMargin && !check.alertOn && std::fabs(value) > kMargin) {
    return AlertKind::kFall;
  }
  if (value - check.riseTo >= kNegativeMargin && !check.alertOn && std::fabs(value) > kMargin) {
    return AlertKind::kRise;
  }
  return AlertKind::kNone;
}

}  // namespace monitor
