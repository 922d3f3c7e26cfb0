#include "platform/text/Numbers.h"

#include <locale.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/text/GbkChars.h"

namespace text {
namespace {

using detail::CharLen;

// Maps the two-byte forms that the number readers accept onto ASCII.
std::string MapNumberText(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    std::size_t n = CharLen(t, i);
    if (n == 2) {
      auto a = static_cast<unsigned char>(t[i]);
      auto b = static_cast<unsigned char>(t[i + 1]);
      if (a == 0xA3 && b >= 0xA1 && b <= 0xFE) {
        out += static_cast<char>(b - 0xA1 + 0x21);
      } else if (a == 0xA1 && b == 0xA1) {
        out += ' ';
      } else if (a == 0xA1 && b == 0xAB) {
        out += '~';
      } else if (a == 0xA1 && (b == 0xEE || b == 0xEF)) {
        out += '*';
      } else {
        out.append(t.substr(i, 2));
      }
    } else {
      out += t[i];
    }
    i += n;
  }
  return out;
}

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool ParseDecimal(std::string_view s, double& value) {
  while (!s.empty() && IsLineSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsLineSpace(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars would take "inf", "nan" and a leading sign of its own.
  if (s.empty() || !(s.front() == '.' || IsDigit(s.front()))) return false;
  double read = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), read);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  value = negative ? -read : read;
  return true;
}

double ToNumber(std::string_view raw) {
  std::string t = MapNumberText(raw);
  std::size_t i = 0;
  while (i < t.size() && IsCSpace(t[i])) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::size_t begin = i;
  std::size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  std::size_t end = i;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    if (j < t.size() && IsDigit(t[j])) {
      while (j < t.size() && IsDigit(t[j])) ++j;
      end = j;
    }
  }
  double value = 0;
  // from_chars does not take a leading '+' in the exponent's place either, so
  // hand it the plain form it accepts: it is locale-independent, unlike atof.
  std::string number = t.substr(begin, end - begin);
  if (number.front() == '.') number.insert(number.begin(), '0');
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow, which only the digits and exponent together
    // tell apart ("0.000...1" underflows with no exponent at all): strtod in
    // the C locale gives infinity or zero as atof does.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    value = strtod_l(number.c_str(), nullptr, cLocale);
  }
  return negative ? -value : value;
}

std::int32_t ToInteger(std::string_view raw) {
  std::string t = MapNumberText(raw);
  std::size_t i = 0;
  while (i < t.size() && IsCSpace(t[i])) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  while (i < t.size() && IsDigit(t[i])) {
    value = value * 10 + (t[i++] - '0');
    if (value > kMax + 1) value = kMax + 1;  // saturate instead of overflowing
  }
  if (negative) value = -value;
  if (value > kMax) value = kMax;
  return static_cast<std::int32_t>(value);
}

Text NumberToText(double value) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 13);
  if (ec != std::errc()) return {};
  return Text(buf, ptr);
}

Text IntegerToText(std::int64_t value) { return std::to_string(value); }

}  // namespace text
