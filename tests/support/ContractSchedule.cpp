#include "tests/support/ContractSchedule.h"

#include <chrono>
#include <cstdio>

namespace testing_support::contracts {
namespace {

using namespace std::chrono;

constexpr Millis kEightHours = 8 * 3600 * kSecond;

sys_days DayOf(Millis t) { return floor<days>(sys_time<milliseconds>(milliseconds(t))); }

Millis MillisOf(sys_days day) {
  return duration_cast<milliseconds>(day.time_since_epoch()).count();
}

// The end of the UTC day that holds `t`: a contract listed after it cannot
// share its date, and so its ID.
Millis EndOfDay(Millis t) { return MillisOf(DayOf(t) + days(1)) - 1; }

}  // namespace

Millis FromUtc(int year, unsigned month, unsigned day, int hour, int minute) {
  const sys_days d{std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day)};
  return MillisOf(d) + (hour * 60 + minute) * 60 * kSecond;
}

Millis NowMillis() {
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

unsigned MonthOf(Millis t) { return static_cast<unsigned>(year_month_day(DayOf(t)).month()); }

Millis NextFriday(Millis t) {
  const sys_days day = DayOf(t);
  Millis friday = MillisOf(day + (Friday - weekday(day))) + kEightHours;
  if (friday <= t) friday += kWeek;
  return friday;
}

bool IsQuarterly(Millis t) {
  const sys_days day = DayOf(t);
  if (t - MillisOf(day) != kEightHours || weekday(day) != Friday) return false;
  const year_month_day date(day);
  const unsigned month = static_cast<unsigned>(date.month());
  return month % 3 == 0 && year_month_day(day + days(7)).month() != date.month();
}

Millis NextQuarterly(Millis t) {
  Millis friday = NextFriday(t);
  while (!IsQuarterly(friday)) friday += kWeek;
  return friday;
}

std::vector<Listed> ListedAt(Millis now, const std::optional<Roll>& roll) {
  // A quarterly is listed two weeks before the one two before it goes (up
  // to 28 weeks before it expires); a weekly two weeks before it expires.
  const auto quarterly = [](const char* period, Millis expiry) {
    return Listed{period, expiry, expiry - 30 * kWeek, false};
  };
  const auto weekly = [](const char* period, Millis expiry) {
    return Listed{period, expiry, expiry - 2 * kWeek, false};
  };
  if (!roll) {
    const Millis thisWeek = NextFriday(now);
    const Millis quarter = NextQuarterly(thisWeek + kWeek);
    return {weekly(kThisWeek, thisWeek), weekly(kNextWeek, thisWeek + kWeek),
            quarterly(kQuarter, quarter), quarterly(kNextQuarter, NextQuarterly(quarter))};
  }
  const Millis t = roll->at;
  const bool opened = now >= t + roll->opensAfter;
  if (!roll->beforeQuarterly) {
    const Millis quarter = NextQuarterly(EndOfDay(t + 2 * kWeek));
    const Listed q = quarterly(kQuarter, quarter);
    const Listed nq = quarterly(kNextQuarter, NextQuarterly(quarter));
    if (now < t) return {weekly(kThisWeek, t), weekly(kNextWeek, t + kWeek), q, nq};
    return {weekly(kThisWeek, t + kWeek), Listed{kNextWeek, t + 2 * kWeek, t, !opened}, q, nq};
  }
  // The quarterly two weeks out, and the one of the quarter after it.
  const Millis first = t + 2 * kWeek;
  const Millis second = NextQuarterly(first + 8 * kWeek);
  if (now < t) {
    return {weekly(kThisWeek, t), weekly(kNextWeek, t + kWeek), quarterly(kQuarter, first),
            quarterly(kNextQuarter, second)};
  }
  return {weekly(kThisWeek, t + kWeek), quarterly(kNextWeek, first), quarterly(kQuarter, second),
          Listed{kNextQuarter, NextQuarterly(second), t, !opened}};
}

std::string InstId(const std::string& family, Millis expiry) {
  const year_month_day date(DayOf(expiry));
  char digits[32];  // room for any int, as the compiler cannot tell the ranges
  std::snprintf(digits, sizeof digits, "%02d%02u%02u", static_cast<int>(date.year()) % 100,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return family + "-" + digits;
}

std::string IdFor(const std::string& family, const std::string& period, Millis now,
                  const std::optional<Roll>& roll) {
  for (const Listed& row : ListedAt(now, roll)) {
    if (row.period == period) return InstId(family, row.expiry);
  }
  return {};
}

}  // namespace testing_support::contracts
