#pragma once
// Which futures contract a period names at a given moment. The exchange
// moves its names every Friday at 08:00 UTC: when this week's contract
// expires, next week's becomes this week's and a new weekly is listed two
// weeks out; two weeks before a quarterly delivery that quarterly is next
// week's contract and the quarter is the following quarterly. The names are
// therefore worked out from the expiries alone; an alias the exchange may
// still send is not needed, and one read before a roll would be stale after
// it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "monitor/LiveAnswers.h"

namespace monitor::live {

inline constexpr std::int64_t kDayMs = 24 * 3600 * 1000LL;
inline constexpr std::int64_t kWeekMs = 7 * kDayMs;

// The contract of `family` that `period` ("this_week", "next_week",
// "quarter") names at `nowMs`, among the family's rows in state "live" or
// "preopen" (a contract is listed before it opens, and at the instant of a
// roll the new one may not be open yet) whose expiry is still ahead:
// - this_week: the earliest expiry, when it is at most eight days away;
// - next_week: the one that expires a week after this week's;
// - quarter: the earliest that expires in March, June, September or
//   December (UTC) and is neither of those two.
// None when the list holds no such contract. Rows of other families never
// count: a row is the family's when its "instFamily" says so, or, without
// one, when its instrument ID begins with the family and '-'.
std::optional<Instrument> ChooseContract(const std::vector<Instrument>& rows,
                                         std::string_view family, std::string_view period,
                                         std::int64_t nowMs);

bool OfFamily(const Instrument& row, std::string_view family);

// The earliest expiry among the family's live and preopen rows, passed or
// not: once it has passed, the names have moved and the list is read again.
std::optional<std::int64_t> EarliestExpiry(const std::vector<Instrument>& rows,
                                           std::string_view family);

// True in the quarter of an hour after a Friday 08:00 UTC, while the
// exchange may still be listing the contract that a period has moved to.
bool JustRolled(std::int64_t nowMs);

// The exchange's time as well as this machine can tell it: the machine's
// clock, moved by how far it was from the exchange's newest answer. Desktop
// clocks are often minutes off, and the names move at one instant for
// everyone. Answers from a lagging cache carry an older time and move
// nothing; a time more than a day from the machine's is not believed.
class ExchangeClock {
 public:
  void Observe(std::int64_t exchangeMs, std::int64_t machineMs);
  std::int64_t Now(std::int64_t machineMs) const { return machineMs + offset_; }

 private:
  std::optional<std::int64_t> newest_;
  std::int64_t offset_ = 0;
};

}  // namespace monitor::live
