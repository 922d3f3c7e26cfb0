#pragma once
// The exchange's futures listing as a function of time, as the fake exchange
// serves it. Weekly contracts expire on Fridays at 08:00 UTC, quarterly ones
// on the last Friday of March, June, September and December at 08:00 UTC. At
// any instant four contracts of a family are listed: this week's, next
// week's, the quarter's and the next quarter's. When next week's date is a
// quarterly one, that quarterly is next week's contract, and the quarter and
// the next quarter are the two quarterlies after it.
//
// A test can also have this week's contract expire at an instant of its
// choosing (a Roll): the contracts are then laid out around that instant,
// and at it the list changes as the exchange's does at a Friday's expiry.
// Pure functions of the time given, so tests compute the same names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support::contracts {

using Millis = std::int64_t;  // since 1970, UTC
inline constexpr Millis kSecond = 1000;
inline constexpr Millis kDay = 86400 * kSecond;
inline constexpr Millis kWeek = 7 * kDay;

// The exchange's names of the periods, as its "alias" field had them.
inline constexpr const char* kThisWeek = "this_week";
inline constexpr const char* kNextWeek = "next_week";
inline constexpr const char* kQuarter = "quarter";
inline constexpr const char* kNextQuarter = "next_quarter";

struct Listed {
  std::string period;  // one of the four names above
  Millis expiry = 0;
  Millis listed = 0;
  bool preopen = false;  // listed, not yet trading
};

// This week's contract expiring at `at`. Before it: this week's at `at`,
// next week's a week later, and then the two quarterlies of the schedule
// after the week beyond (or, `beforeQuarterly`, a quarterly two weeks after
// `at` and the one of the schedule in the quarter after it; that first one
// expires in a month of quarterlies only where `at` is near one). From `at` on: the expired contract
// is gone, next week's is this week's, and a new contract is listed at `at`
// (a weekly two weeks out, or, `beforeQuarterly`, the quarterly after the
// last one), first not trading, then from `at + opensAfter` on trading.
struct Roll {
  Millis at = 0;
  bool beforeQuarterly = false;
  Millis opensAfter = 3 * kSecond;
};

Millis FromUtc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0);
Millis NowMillis();  // the machine's clock

// The month of `t` in UTC, 1 to 12.
unsigned MonthOf(Millis t);
// The first Friday 08:00 UTC after `t` (a contract expiring at `t` is gone).
Millis NextFriday(Millis t);
// Whether `t` is a quarterly's delivery: the last Friday of March, June,
// September or December, 08:00 UTC.
bool IsQuarterly(Millis t);
// The first quarterly delivery after `t`.
Millis NextQuarterly(Millis t);

// What is listed at `now`, in the order of the four periods.
std::vector<Listed> ListedAt(Millis now, const std::optional<Roll>& roll = std::nullopt);
// The contract ID of a family's contract: FAMILY-YYMMDD (BTC-USD-261225).
std::string InstId(const std::string& family, Millis expiry);
// The ID of the contract listed for `period` at `now`; empty when none.
std::string IdFor(const std::string& family, const std::string& period, Millis now,
                  const std::optional<Roll>& roll = std::nullopt);

}  // namespace testing_support::contracts
