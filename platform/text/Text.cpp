/*
 * Implements the GBK byte-text operations in one place: searching, replacing and splitting,
 * slicing and trimming, case folding, reading and writing numbers, date text, byte arrays, and
 * conversion to and from UTF-8 through iconv. Almost every walk over a text steps by CharLen, so a
 * byte from 0x80 up and the byte after it are handled as one character, and a match or a space
 * test never lands on a trail byte. The number readers first pass the text through MapNumberText,
 * so full-width digits and signs read like their ASCII forms. Positions taken and returned by the
 * public functions count bytes from 1.
 */
#include "platform/text/Text.h"

#include "platform/text/Texts.h"

#include <iconv.h>

#include <locale.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace text {
namespace {

// Any byte from 0x80 up counts as a lead byte; the trail byte's range is not checked here.
bool IsLead(unsigned char c) { return c >= 0x80; }

// Byte length of the character starting at i.
std::size_t CharLen(std::string_view t, std::size_t i) {
  // A lead byte in the last position has no partner, so it counts as a one-byte character and no
  // walk reads past the end.
  return (IsLead(static_cast<unsigned char>(t[i])) && i + 1 < t.size()) ? 2 : 1;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Does `part` match `text` at byte offset i? With ignoreCase, only single-byte
// characters of the part are folded; both bytes of a two-byte character must
// match exactly.
bool MatchAt(std::string_view text, std::size_t i, std::string_view part, bool ignoreCase) {
  // Checked first, so the loop below can index text[i + k] for every k in the part without going
  // past the text's end.
  if (i + part.size() > text.size()) return false;
  if (!ignoreCase) return text.compare(i, part.size(), part) == 0;
  for (std::size_t k = 0; k < part.size();) {
    // A lead byte takes its next byte with it, so that trail byte is compared exactly and never
    // folded, even when it falls in the A-Z range.
    if (IsLead(static_cast<unsigned char>(part[k])) && k + 1 < part.size()) {
      if (text[i + k] != part[k] || text[i + k + 1] != part[k + 1]) return false;
      k += 2;
    } else {
      if (FoldAscii(text[i + k]) != FoldAscii(part[k])) return false;
      ++k;
    }
  }
  return true;
}

// Offset of the first character start at or after `from` where part matches.
std::size_t FindFrom(std::string_view text, std::string_view part, std::size_t from,
                     bool ignoreCase) {
  // The walk starts at 0 rather than at from, so i stays on character starts; jumping straight to
  // from could land on a trail byte.
  for (std::size_t i = 0; i < text.size(); i += CharLen(text, i)) {
    if (i >= from && MatchAt(text, i, part, ignoreCase)) return i;
  }
  return std::string_view::npos;
}

bool IsFullWidthSpace(std::string_view t, std::size_t i) {
  return i + 1 < t.size() && static_cast<unsigned char>(t[i]) == 0xA1 &&
         static_cast<unsigned char>(t[i + 1]) == 0xA1;
}

// Maps the two-byte forms that the number readers accept onto ASCII.
std::string MapNumberText(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    std::size_t n = CharLen(t, i);
    if (n == 2) {
      auto a = static_cast<unsigned char>(t[i]);
      auto b = static_cast<unsigned char>(t[i + 1]);
      // Full-width forms A3 A1 to A3 FE shift onto 0x21 to 0x7E: A3 B1 gives 0xB1 - 0xA1 + 0x21 =
      // 0x31, the digit 1.
      if (a == 0xA3 && b >= 0xA1 && b <= 0xFE) {
        out += static_cast<char>(b - 0xA1 + 0x21);
      } else if (a == 0xA1 && b == 0xA1) {
        out += ' ';
      } else if (a == 0xA1 && b == 0xAB) {
        out += '~';
      } else if (a == 0xA1 && (b == 0xEE || b == 0xEF)) {
        out += '*';
      } else {
        // Any other two-byte character is kept whole, so the number readers stop at it as they
        // would at any non-digit.
        out.append(t.substr(i, 2));
      }
    } else {
      out += t[i];
    }
    i += n;
  }
  return out;
}

// The same set as C isspace in the C locale (space, tab, LF, VT, FF, CR), whatever the current
// locale.
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Converts between the two named encodings with iconv; empty input, or a pair iconv cannot open,
// gives the empty string.
std::string Convert(std::string_view in, const char* to, const char* from) {
  std::string out;
  if (in.empty()) return out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  // A first guess at the output size; the E2BIG branch below doubles it as often as needed.
  out.resize(in.size() * 2 + 8);
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  std::size_t used = 0;
  while (srcLeft > 0) {
    char* dst = out.data() + used;
    std::size_t dstLeft = out.size() - used;
    std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // used is recomputed from the space iconv left free, so it counts every output byte written so
    // far, across resizes as well.
    used = out.size() - dstLeft;
    // A call that did not fail has consumed all the input, so the loop ends.
    if (r != static_cast<std::size_t>(-1)) break;
    // Output is full: grow the buffer and call again; src and srcLeft already point past what was
    // converted.
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {
      // An invalid or unconvertible character: write '?' and skip it. In
      // UTF-8 the character's length follows from its first byte.
      if (out.size() - used < 1) out.resize(out.size() * 2);
      // Any other failure, such as an invalid sequence or one cut off at the end, writes one '?'
      // and skips the input that caused it.
      out[used++] = '?';
      std::size_t skip = 1;
      auto c = static_cast<unsigned char>(*src);
      if (std::string_view(from) == "UTF-8") {
        // Only the continuation bytes that really follow belong to it: a
        // broken sequence must not swallow the characters after it.
        std::size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // Example: E4 B8 followed by 41 gives want 3, but 41 is no continuation byte, so skip
        // stays 2 and 41 is converted on the next pass.
        while (skip < want && skip < srcLeft &&
               (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80)
          ++skip;
      } else if (c >= 0x81 && c <= 0xFE && srcLeft >= 2) {
        // From GBK, a lead and trail pair in these ranges is skipped as one character; otherwise
        // only the lead byte goes, so an ASCII byte after it survives.
        auto t = static_cast<unsigned char>(src[1]);
        if (t >= 0x40 && t <= 0xFE && t != 0x7F) skip = 2;  // a whole unknown character
      }
      // Keeps the skip within what is left, so srcLeft never wraps below zero.
      if (skip > srcLeft) skip = srcLeft;
      src += skip;
      srcLeft -= skip;
    }
  }
  iconv_close(cd);
  // Drops the unused tail of the buffer.
  out.resize(used);
  return out;
}

}  // namespace

int Find(std::string_view text, std::string_view part, int start, bool ignoreCase) {
  if (start < 1) start = 1;
  // Checked before the empty part, so Find("ab", "", 3) gives -1 while Find("ab", "", 2) gives 1.
  if (static_cast<std::size_t>(start) > text.size()) return -1;
  if (part.empty()) return 1;
  // start - 1 turns the position into a byte offset; a start inside a two-byte character finds
  // matches only from the next character start.
  std::size_t at = FindFrom(text, part, static_cast<std::size_t>(start - 1), ignoreCase);
  return at == std::string_view::npos ? -1 : static_cast<int>(at) + 1;
}

int FindLast(std::string_view text, std::string_view part, int start) {
  if (part.empty() || text.empty()) return -1;
  std::size_t limit = text.size();  // a match must end at or before this offset
  if (start != kOmitted) {
    // A start of 1 or below leaves no room before it for any match.
    if (start <= 1) return -1;
    // Example: text abab, part ab, start 4 gives limit 3, so the match at offset 0 (ending at 2)
    // counts and the one at offset 2 (ending at 4) does not; the result is 1.
    limit = std::min<std::size_t>(limit, static_cast<std::size_t>(start - 1));
  }
  int found = -1;
  for (std::size_t i = 0; i < text.size(); i += CharLen(text, i)) {
    // Offsets only grow, so once one match would cross the limit, every later one would too.
    if (i + part.size() > limit) break;
    // Always case-sensitive here; each later match overwrites found, so the last one is kept.
    if (MatchAt(text, i, part, false)) found = static_cast<int>(i) + 1;
  }
  return found;
}

Text Left(std::string_view text, int n) {
  if (n <= 0) return {};
  // n counts bytes; substr stops at the end, so an n beyond the length gives the whole text.
  return Text(text.substr(0, static_cast<std::size_t>(n)));
}

Text Right(std::string_view text, int n) {
  if (n <= 0) return {};
  if (static_cast<std::size_t>(n) >= text.size()) return Text(text);
  return Text(text.substr(text.size() - static_cast<std::size_t>(n)));
}

Text Middle(std::string_view text, int start, int n) {
  // A start past the end gives the empty text; an n that runs past the end is cut there by substr.
  if (start < 1 || static_cast<std::size_t>(start) > text.size() || n < 1) return {};
  return Text(text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(n)));
}

Text Trim(std::string_view text) {
  // Find the first and last characters that are not spaces, walking by
  // character so that a trail byte is never mistaken for a space.
  std::size_t first = text.size();
  // first keeps the value text.size() until a non-space is seen, which marks an empty or all-space
  // text.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = CharLen(text, i);
    bool space = text[i] == ' ' || (n == 2 && IsFullWidthSpace(text, i));
    if (!space) {
      if (first == text.size()) first = i;
      // end lies one past the last non-space character, two bytes past its start for a two-byte
      // one. Example: "  ab " gives first 2 and end 4, so "ab".
      end = i + n;
    }
    i += n;
  }
  if (first == text.size()) return {};
  return Text(text.substr(first, end - first));
}

Text RemoveSpaces(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = CharLen(text, i);
    bool space = text[i] == ' ' || (n == 2 && IsFullWidthSpace(text, i));
    // A two-byte character is copied whole, its trail byte included.
    if (!space) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

Text ToLower(std::string_view text) {
  Text out(text);
  for (std::size_t i = 0; i < out.size();) {
    std::size_t n = CharLen(out, i);
    // Only single-byte characters fold; both bytes of a two-byte character are copied unchanged,
    // since a trail byte can fall in the A-Z range.
    if (n == 1) out[i] = FoldAscii(out[i]);
    i += n;
  }
  return out;
}

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (IsLead(static_cast<unsigned char>(c))) return false;
  return true;
}

Text AsciiLower(std::string_view text) {
  Text out(text);
  // Folds every byte, trail bytes too, unlike ToLower.
  for (char& c : out) c = FoldAscii(c);
  return out;
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsAsciiNoCase(text.substr(0, prefix.size()), prefix);
}

bool ParseDecimal(std::string_view s, double& value) {
  while (!s.empty() && IsLineSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsLineSpace(s.back())) s.remove_suffix(1);
  bool negative = false;
  // Only one sign is taken; a second one fails the first-character check below.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars would take "inf", "nan" and a leading sign of its own.
  if (s.empty() || !(s.front() == '.' || IsDigit(s.front()))) return false;
  double read = 0;
  // from_chars reads the C form whatever the locale; a value beyond the double range gives
  // result_out_of_range and so false.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), read);
  // Any text left after the number, as in 1.5x, fails.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  value = negative ? -read : read;
  return true;
}

Text Replace(std::string_view text, std::string_view part, std::string_view by, int start,
             int count, bool caseSensitive) {
  // An empty part would match everywhere, so the text comes back unchanged.
  if (text.empty() || part.empty()) return Text(text);
  if (start < 1) start = 1;
  Text out;
  out.reserve(text.size());
  int done = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // start - 1 is a byte offset; count below 1 means no limit.
    if (i >= static_cast<std::size_t>(start - 1) && (count < 1 || done < count) &&
        MatchAt(text, i, part, !caseSensitive)) {
      out.append(by);
      // Skipping the whole matched part keeps replacements from overlapping: aaa with part aa and
      // by b gives ba.
      i += part.size();
      ++done;
      continue;
    }
    std::size_t n = CharLen(text, i);
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

TextArray Split(std::string_view text, std::string_view separator, int limit) {
  TextArray items;
  if (text.empty()) return items;
  if (separator.empty()) {
    items.emplace_back(text);
    return items;
  }
  // One walk over the character starts; rescanning from the front for every
  // item would make a long list quadratic.
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); i += CharLen(text, i)) {
    // i < from skips the character starts inside the separator just matched.
    if (i < from || !MatchAt(text, i, separator, false)) continue;
    // Once limit items are held, a further separator ends the split and the rest of the text is
    // dropped: a,b,c with limit 2 gives a and b.
    if (limit > 0 && items.size() >= static_cast<std::size_t>(limit)) return items;
    items.emplace_back(text.substr(from, i - from));
    from = i + separator.size();
  }
  // from equal to the size means the text ended with a separator, so no empty last item is added.
  if (from < text.size() && (limit < 1 || items.size() < static_cast<std::size_t>(limit)))
    items.emplace_back(text.substr(from));
  return items;
}

TextArray SplitAny(std::string_view text, std::string_view separators) {
  TextArray items;
  std::size_t i = 0;
  while (i < text.size()) {
    // Bytes are tested one by one, not by character; i = j + 1 then steps over the single
    // separator byte.
    std::size_t j = text.find_first_of(separators, i);
    if (j == std::string_view::npos) j = text.size();
    // Two separators in a row, or one at either end, give no empty item.
    if (j > i) items.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
  return items;
}

double ToNumber(std::string_view raw) {
  // Full-width digits and signs become ASCII first; leading spaces are then skipped as in C.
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
  // No digit on either side of the point, as in "." or "-x", reads as 0, as atof does.
  if (digits == 0) return 0;
  std::size_t end = i;
  // An e with no digit after it, as in 1e or 1e+, is left out, so 1e reads as 1.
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
  // number holds at least one digit here; from_chars needs a digit before the point, so .5 becomes
  // 0.5. The sign was taken off before begin.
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
  // The sign is applied last, so an underflow to zero keeps it: -1e-400 gives negative zero.
  return negative ? -value : value;
}

std::int32_t ToInteger(std::string_view raw) {
  std::string t = MapNumberText(raw);
  std::size_t i = 0;
  while (i < t.size() && IsCSpace(t[i])) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // Accumulated in 64 bits and capped at kMax + 1, so a long run of digits cannot overflow.
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  while (i < t.size() && IsDigit(t[i])) {
    value = value * 10 + (t[i++] - '0');
    if (value > kMax + 1) value = kMax + 1;  // saturate instead of overflowing
  }
  // Example: 99999999999 caps at 2147483648 and is then lowered to 2147483647; with a minus it
  // becomes -2147483648, the int32 minimum.
  if (negative) value = -value;
  if (value > kMax) value = kMax;
  return static_cast<std::int32_t>(value);
}

Text NumberToText(double value) {
  char buf[64];
  // 13 significant digits in the shorter of fixed or exponent form, independent of the locale; 64
  // bytes hold any such result, and a failure gives the empty text.
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 13);
  if (ec != std::errc()) return {};
  return Text(buf, ptr);
}

Text IntegerToText(std::int64_t value) { return std::to_string(value); }

Text TimeToText(const DateTime& t) {
  Text out;
  // Appends the number in decimal followed by its unit text.
  const auto put = [&out](int number, std::string_view unit) {
    out += std::to_string(number);
    out += unit;
  };
  put(t.year, gbk::kYear);
  put(t.month, gbk::kMonth);
  put(t.day, gbk::kDay);
  // Time fields are written down to the last non-zero one: hour 0, minute 0, second 5 still writes
  // all three, while an all-zero time writes the date alone.
  if (t.second != 0 || t.minute != 0 || t.hour != 0) put(t.hour, gbk::kHour);
  if (t.second != 0 || t.minute != 0) put(t.minute, gbk::kMinute);
  if (t.second != 0) put(t.second, gbk::kSecond);
  return out;
}

Text BytesToText(const Bytes& bytes) {
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  // Stops at the first zero byte, so the Text holds none.
  return Text(reinterpret_cast<const char*>(bytes.data()), n);
}

Bytes TextToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Text BlankText(int n) { return n < 1 ? Text() : Text(static_cast<std::size_t>(n), ' '); }

Bytes BlankBytes(int n) { return n < 1 ? Bytes() : Bytes(static_cast<std::size_t>(n), 0); }

Bytes LeftBytes(const Bytes& bytes, int n) {
  // A negative n gives no bytes; an n past the size gives all of them.
  std::size_t k = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), bytes.size());
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(k));
}

Text Character(int code) {
  // One byte, the code's low one; a zero byte never enters a text.
  const auto byte = static_cast<char>(code);
  // Example: 321 keeps its low byte 0x41; 256 keeps 0 and so gives the empty text.
  if (byte == 0) return {};
  return Text(1, byte);
}

// A conversion failure inside the text comes out as '?' through Convert.
Text FromUtf8(std::string_view utf8) { return Convert(utf8, "GBK", "UTF-8"); }

Text FromUtf8(std::u8string_view utf8) {
  // Reinterprets the char8_t data as plain bytes for the overload above.
  return FromUtf8(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

std::string ToUtf8(std::string_view gbk) { return Convert(gbk, "UTF-8", "GBK"); }

}  // namespace text
