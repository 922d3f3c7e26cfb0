/*
 * Works out futures contract names from the exchange's instrument rows and from times in Unix
 * milliseconds. ChooseContract keeps the family's open rows whose expiry is ahead, sorts them by
 * expiry, and derives this week's, next week's and the quarterly contract from those expiries
 * alone. EarliestExpiry gives the moment after which the choice must be made again, and JustRolled
 * marks the quarter hour after each Friday 08:00 UTC roll. ExchangeClock keeps the offset to the
 * exchange's clock, taken from its newest answer.
 */
#include "monitor/Contracts.h"

#include <algorithm>
#include <chrono>

namespace monitor::live {
namespace {

// The UTC month (1-12) of a time in milliseconds; 0 past the year 9999.
int MonthOf(std::int64_t ms) {
  using namespace std::chrono;
  // 253402300799999 is the last millisecond of 9999-12-31 UTC.
  if (ms < 0 || ms > 253402300799999) return 0;
  const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(ms)));
  return static_cast<int>(static_cast<unsigned>(year_month_day(day).month()));
}

bool Open(const Instrument& row) { return row.state == "live" || row.state == "preopen"; }

}  // namespace

bool OfFamily(const Instrument& row, std::string_view family) {
  if (!row.instFamily.empty()) return row.instFamily == family;
  // Without instFamily, "BTC-USD-250328" belongs to the family "BTC-USD" but "BTC-USDT-250328"
  // does not, because the character after the family must be '-'.
  return row.instId.size() > family.size() && row.instId.starts_with(family) &&
         row.instId[family.size()] == '-';
}

std::optional<Instrument> ChooseContract(const std::vector<Instrument>& rows,
                                         std::string_view family, std::string_view period,
                                         std::int64_t nowMs) {
  std::vector<const Instrument*> ahead;
  for (const Instrument& row : rows) {
    if (Open(row) && !row.instId.empty() && row.expTime && *row.expTime > nowMs &&
        OfFamily(row, family)) {
      ahead.push_back(&row);
    }
  }
  // stable_sort keeps equal expiries in the rows' order, so the first of them listed comes first.
  std::stable_sort(ahead.begin(), ahead.end(), [](const Instrument* a, const Instrument* b) {
    return *a->expTime < *b->expTime;
  });

  const Instrument* thisWeek = nullptr;
  const Instrument* nextWeek = nullptr;
  // kWeekMs + kDayMs is eight days: an expiry 7 days 23 hours ahead is this week's, while one 8
  // days 1 hour ahead leaves both weekly periods empty, though quarter can still be found.
  if (!ahead.empty() && *ahead[0]->expTime - nowMs <= kWeekMs + kDayMs) thisWeek = ahead[0];
  if (thisWeek) {
    for (const Instrument* row : ahead) {
      // Next week's contract must expire exactly one week after this week's, to the millisecond.
      if (*row->expTime == *thisWeek->expTime + kWeekMs) {
        nextWeek = row;
        break;
      }
    }
  }
  if (period == "this_week") return thisWeek ? std::optional(*thisWeek) : std::nullopt;
  if (period == "next_week") return nextWeek ? std::optional(*nextWeek) : std::nullopt;
  if (period == "quarter") {
    for (const Instrument* row : ahead) {
      // March, June, September and December are the months divisible by 3.
      if (row != thisWeek && row != nextWeek && MonthOf(*row->expTime) % 3 == 0) return *row;
    }
  }
  // An unknown period name also gives none.
  return std::nullopt;
}

std::optional<std::int64_t> EarliestExpiry(const std::vector<Instrument>& rows,
                                           std::string_view family) {
  std::optional<std::int64_t> earliest;
  for (const Instrument& row : rows) {
    if (!Open(row) || !row.expTime || !OfFamily(row, family)) continue;
    // Passed expiries count here, unlike in ChooseContract.
    if (!earliest || *row.expTime < *earliest) earliest = row.expTime;
  }
  return earliest;
}

bool JustRolled(std::int64_t nowMs) {
  // 1970-01-01 was a Thursday: its Friday 08:00 UTC is a day and 8 hours in.
  constexpr std::int64_t kFirstRoll = kDayMs + 8 * 3600 * 1000LL;
  constexpr std::int64_t kWhile = 15 * 60 * 1000LL;
  // In C++, % of a negative number is negative, so times before the first roll are shifted into 0
  // to kWeekMs - 1. For example, kFirstRoll plus three weeks and ten minutes gives ten minutes,
  // which is true.
  std::int64_t since = (nowMs - kFirstRoll) % kWeekMs;
  if (since < 0) since += kWeekMs;
  return since < kWhile;
}

void ExchangeClock::Observe(std::int64_t exchangeMs, std::int64_t machineMs) {
  const std::int64_t offset = exchangeMs - machineMs;
  // An offset of more than a day either way is dropped, and the old offset stays.
  if (offset > kDayMs || offset < -kDayMs) return;
  // Only an exchange time later than every one kept before moves the offset; an equal one does
  // not.
  if (newest_ && exchangeMs <= *newest_) return;
  newest_ = exchangeMs;
  offset_ = offset;
}

}  // namespace monitor::live
