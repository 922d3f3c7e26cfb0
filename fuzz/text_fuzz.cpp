// Byte text primitives on any bytes, GBK or broken GBK: the first input byte
// picks an operation, the rest give its texts and numbers. Each operation
// checks what its declaration promises; a broken promise aborts.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/Text.h"

namespace {

using text::Text;

// Aborting is how a broken promise reaches the fuzzer: libFuzzer reports the abort as a crash and
// keeps the input that caused it.
void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "text_fuzz: broken: %s\n", what);
  std::abort();
}

// A text as the program holds it: no zero byte.
Text TakeText(FuzzedDataProvider& in) {
  // At most 64 bytes are taken, and zero bytes are dropped afterwards, so the text can come out
  // shorter than what was consumed, or empty.
  std::string s = in.ConsumeRandomLengthString(64);
  std::erase(s, '\0');
  return s;
}

// Mostly small positions, sometimes extreme ones.
int TakePosition(FuzzedDataProvider& in) {
  // Six of the eight choices (2 to 7) stay between -2 and 80, just past both ends of a 64-byte
  // text; case 0 may give any int, case 1 the omitted marker.
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
      return in.ConsumeIntegral<int>();
    case 1:
      return text::kOmitted;
    default:
      return in.ConsumeIntegralInRange(-2, 80);
  }
}

bool NoZero(std::string_view t) { return t.find('\0') == std::string_view::npos; }

// Offsets where a character starts: a byte from 0x80 up takes the next one
// along, if there is one.
std::vector<bool> CharacterStarts(std::string_view t) {
  // One slot more than the text, so the end offset also counts as a start.
  std::vector<bool> starts(t.size() + 1, false);
  std::size_t i = 0;
  while (i < t.size()) {
    starts[i] = true;
    // A byte from 0x80 up swallows the next byte. For "a\x81b" the starts are 0 and 1 but not 2; a
    // lone high byte at the very end steps by one.
    i += (static_cast<unsigned char>(t[i]) >= 0x80 && i + 1 < t.size()) ? 2 : 1;
  }
  starts[t.size()] = true;
  return starts;
}

bool IsSubstring(std::string_view whole, std::string_view part) {
  return whole.find(part) != std::string_view::npos;
}

void CheckFind(FuzzedDataProvider& in) {
  const Text t = TakeText(in);
  const Text part = TakeText(in);
  const int start = TakePosition(in);
  // Positions are 1-based, and -1 means no match.
  const int at = text::Find(t, part, start);
  const int folded = text::Find(t, part, start, true);
  // A start below 1 searches from the first byte.
  const int from = std::max(start, 1);
  if (part.empty()) {
    // An empty part is found at 1, not at the start, unless the start lies past the end. For
    // "abc", start 3 gives 1 and start 4 gives -1.
    Check(at == (static_cast<std::size_t>(from) > t.size() ? -1 : 1), "Find: empty part");
    return;
  }
  // The reference: the first character start at or after `start` where the
  // part's bytes follow.
  const std::vector<bool> starts = CharacterStarts(t);
  int expected = -1;
  // A match must begin at a character start, so a part that equals a trail byte of a two-byte
  // character is not found there.
  for (std::size_t i = static_cast<std::size_t>(from - 1); i < t.size(); ++i) {
    if (starts[i] && t.compare(i, part.size(), part) == 0) {
      expected = static_cast<int>(i) + 1;
      break;
    }
  }
  Check(at == expected, "Find: first match at a character start");
  // Folding only widens what matches.
  Check(folded == -1 ? at == -1 : (at == -1 || folded <= at), "Find: folding narrows");
  if (folded != -1) {
    Check(folded >= from && starts[static_cast<std::size_t>(folded - 1)],
          "Find(ignoreCase): not at a character start");
    Check(text::EqualsAsciiNoCase(std::string_view(t).substr(folded - 1, part.size()), part),
          "Find(ignoreCase): no match there");
  }
}

void CheckFindLast(FuzzedDataProvider& in) {
  const Text t = TakeText(in);
  const Text part = TakeText(in);
  const int start = TakePosition(in);
  const int at = text::FindLast(t, part, start);
  if (part.empty() || t.empty()) {
    Check(at == -1, "FindLast: empty text or part");
    return;
  }
  // limit is the byte count within which a match must end. For "abab", part "ab" and start 4,
  // limit is 3: the match at offset 0 fits, the one at offset 2 does not, so 1 is expected. A
  // start of 1 or below finds nothing; the omitted marker searches the whole text.
  std::size_t limit = t.size();
  if (start != text::kOmitted) limit = start <= 1 ? 0 : std::min<std::size_t>(limit, start - 1);
  const std::vector<bool> starts = CharacterStarts(t);
  int expected = -1;
  // The loop keeps overwriting expected, so it ends holding the last match.
  for (std::size_t i = 0; i + part.size() <= limit; ++i) {
    if (starts[i] && t.compare(i, part.size(), part) == 0) expected = static_cast<int>(i) + 1;
  }
  Check(at == expected, "FindLast: last match before start");
}

void CheckCuts(FuzzedDataProvider& in) {
  const Text t = TakeText(in);
  const int n = TakePosition(in);
  const int len = text::Length(t);
  const Text left = text::Left(t, n);
  const Text right = text::Right(t, n);
  // Both cuts keep n clamped to 0 through Length. n = -2 keeps nothing; n = 80 on a text of length
  // 10 keeps all 10.
  const int kept = std::clamp(n, 0, len);
  Check(text::Length(left) == kept && text::Length(right) == kept, "Left/Right: length");
  Check(t.compare(0, left.size(), left) == 0, "Left: not a prefix");
  Check(t.compare(t.size() - right.size(), right.size(), right) == 0, "Right: not a suffix");
  // Any in-range split point rebuilds the text from its two cuts.
  Check(text::Left(t, kept) + text::Right(t, len - kept) == t, "Left+Right: not the text");
  const int start = TakePosition(in);
  const Text middle = text::Middle(t, start, n);
  // An out-of-range start or a count below 1 gives an empty text. Otherwise substr clips at the
  // end, so "abcdef" with start 5 and count 10 gives "ef".
  if (start < 1 || start > len || n < 1) {
    Check(middle.empty(), "Middle: out of range gives text");
  } else {
    Check(middle == t.substr(start - 1, n), "Middle: wrong bytes");
  }
}

void CheckSpaces(FuzzedDataProvider& in) {
  const Text t = TakeText(in);
  const Text trimmed = text::Trim(t);
  const Text removed = text::RemoveSpaces(t);
  Check(IsSubstring(t, trimmed), "Trim: not a part of the text");
  Check(text::Trim(trimmed) == trimmed, "Trim: not idempotent");
  Check(text::RemoveSpaces(removed) == removed, "RemoveSpaces: not idempotent");
  Check(text::Trim(removed) == removed, "RemoveSpaces: a space left at an end");
  Check(text::RemoveSpaces(trimmed) == removed, "RemoveSpaces: differs after Trim");
  // A space may remain only in non-ASCII text, where it can be the trail byte of a two-byte
  // character.
  Check(removed.find(' ') == Text::npos || !text::IsAscii(t), "RemoveSpaces: ASCII space left");
}

void CheckCase(FuzzedDataProvider& in) {
  const Text t = TakeText(in);
  const Text lower = text::ToLower(t);
  const Text asciiLower = text::AsciiLower(t);
  Check(lower.size() == t.size() && asciiLower.size() == t.size(), "lower: length");
  Check(text::ToLower(lower) == lower, "ToLower: not idempotent");
  Check(text::EqualsAsciiNoCase(t, asciiLower) && text::EqualsAsciiNoCase(t, lower),
        "EqualsAsciiNoCase: not equal to its lower case");
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    // Only A to Z change, each by 32 to its lower case. Every other byte is kept, including the
    // bytes of two-byte characters.
    Check(lower[i] == c || (c >= 'A' && c <= 'Z' && lower[i] == c + 32), "ToLower: changed byte");
  }
  if (text::IsAscii(t)) Check(lower == asciiLower, "ToLower and AsciiLower differ on ASCII");
  const Text tail = TakeText(in);
  // asciiLower is as long as t, so it is a case-blind prefix of t plus any tail.
  Check(text::StartsWithAsciiNoCase(t + tail, asciiLower), "StartsWithAsciiNoCase: own prefix");
  Check(text::IsAscii(t) ==
            std::none_of(t.begin(), t.end(),
                         [](char c) { return static_cast<unsigned char>(c) >= 0x80; }),
        "IsAscii");
}

void CheckReplace(FuzzedDataProvider& in) {
  const Text t = TakeText(in);
  const Text part = TakeText(in);
  const Text by = TakeText(in);
  const int start = TakePosition(in);
  const int count = in.ConsumeIntegralInRange(-1, 4);
  const bool caseSensitive = in.ConsumeBool();
  // Replacing a part by itself leaves the text as it was for any start, count and case setting.
  Check(text::Replace(t, part, part, start, count, true) == t, "Replace by itself changed text");
  const Text out = text::Replace(t, part, by, start, count, caseSensitive);
  Check(NoZero(out), "Replace: zero byte");
  if (part.empty()) Check(out == t, "Replace: empty part changed text");
  // Before `start` nothing changes.
  if (start > 1) {
    // A start past the end compares the whole text: with 5 bytes and start 80, all 5 bytes must
    // stay.
    const std::size_t kept = std::min<std::size_t>(t.size(), start - 1);
    Check(out.compare(0, kept, t, 0, kept) == 0, "Replace: changed bytes before start");
  }
  // This check covers the case-sensitive setting with no match from start, where the output must
  // equal the input.
  if (count < 1 && caseSensitive && !part.empty() && by.find(part) == Text::npos &&
      text::Find(t, part, start) == -1)
    Check(out == t, "Replace: changed a text without a match");
}

void CheckSplit(FuzzedDataProvider& in) {
  const Text t = TakeText(in);
  const Text separator = TakeText(in);
  const int limit = in.ConsumeIntegralInRange(-1, 5);
  const text::TextArray items = text::Split(t, separator, limit);
  // The empty-text check comes before the separator check, so an empty text gives no items even
  // with an empty separator.
  if (t.empty()) {
    Check(items.empty(), "Split: items of an empty text");
    return;
  }
  if (separator.empty()) {
    Check(items.size() == 1 && items[0] == t, "Split: empty separator");
    return;
  }
  if (limit > 0) Check(items.size() <= static_cast<std::size_t>(limit), "Split: over the limit");
  Text joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) joined += separator;
    joined += items[i];
  }
  // Without a limit, the items rebuild the text, or the text minus one trailing separator: "a;b;"
  // gives "a" and "b", which rejoin to "a;b". With a limit, the rejoined items need only be a
  // prefix of the text.
  if (limit < 1) {
    Check(joined == t || joined + separator == t, "Split: items do not rebuild the text");
  } else {
    Check(t.compare(0, joined.size(), joined) == 0, "Split(limit): items not a prefix");
  }
  // SplitAny treats each byte of the separator as a separator and gives no empty items. "a,,b;"
  // with ",;" gives "a" and "b", which glue to "ab".
  const text::TextArray any = text::SplitAny(t, separator);
  Text kept;
  for (char c : t)
    if (separator.find(c) == Text::npos) kept += c;
  Text glued;
  for (const Text& item : any) {
    Check(!item.empty() && item.find_first_of(separator) == Text::npos, "SplitAny: bad item");
    glued += item;
  }
  Check(glued == kept, "SplitAny: items are not the text without separators");
}

void CheckNumbers(FuzzedDataProvider& in) {
  const Text t = TakeText(in);
  // The sentinel shows that a failed parse leaves the output as it was.
  double value = 12345.5;
  if (text::ParseDecimal(t, value)) {
    Check(std::isfinite(value), "ParseDecimal: not finite");
  } else {
    Check(value == 12345.5, "ParseDecimal: failure changed the value");
  }
  const double number = text::ToNumber(t);
  Check(!std::isnan(number), "ToNumber: NaN");
  (void)text::ToInteger(t);
  const Text written = text::NumberToText(number);
  Check(!written.empty() && NoZero(written), "NumberToText: empty");
  double back = 0;
  if (std::isfinite(number)) {
    Check(text::ParseDecimal(written, back), "NumberToText: not a decimal");
    // A finite number must come back within a relative error of 1e-12, so 0 must come back exactly
    // 0.
    Check(std::fabs(back - number) <= std::fabs(number) * 1e-12, "NumberToText: far off");
  }
  const auto whole = in.ConsumeIntegral<std::int32_t>();
  Check(text::ToInteger(text::IntegerToText(whole)) == whole, "ToInteger(IntegerToText)");
  const auto wide = in.ConsumeIntegral<std::int64_t>();
  const Text wideText = text::IntegerToText(wide);
  const std::int32_t saturated = text::ToInteger(wideText);
  // Any 64-bit value reads back clamped into 32 bits: 5000000000 gives 2147483647.
  Check(saturated == std::clamp<std::int64_t>(wide, INT32_MIN, INT32_MAX), "ToInteger: saturation");
}

void CheckBytes(FuzzedDataProvider& in) {
  // Unlike TakeText, zero bytes are kept here, so BytesToText can be seen to stop at the first
  // one: "ab\0cd" gives "ab".
  const std::string raw = in.ConsumeRandomLengthString(64);  // zero bytes included
  const text::Bytes bytes(raw.begin(), raw.end());
  const Text t = text::BytesToText(bytes);
  Check(NoZero(t) && raw.compare(0, t.size(), t) == 0, "BytesToText: not the bytes up to a zero");
  Check(t.size() == raw.size() || raw[t.size()] == '\0', "BytesToText: stopped early");
  Check(text::TextToBytes(t) == text::Bytes(t.begin(), t.end()), "TextToBytes");
  const int n = TakePosition(in);
  const text::Bytes left = text::LeftBytes(bytes, n);
  // The clamp is done in long long, so an extreme n compares without wrapping.
  Check(left.size() == static_cast<std::size_t>(std::clamp<long long>(n, 0, bytes.size())),
        "LeftBytes: length");
  const int small = in.ConsumeIntegralInRange(-3, 300);
  Check(text::BlankText(small).size() == static_cast<std::size_t>(std::max(small, 0)), "BlankText");
  Check(text::BlankBytes(small).size() == static_cast<std::size_t>(std::max(small, 0)),
        "BlankBytes");
  const int code = in.ConsumeIntegral<int>();
  const Text one = text::Character(code);
  Check(one.size() <= 1 && NoZero(one), "Character: zero byte");
  // Character gives the low byte of the code, so 321 (256 + 65) gives "A". A low byte of zero
  // gives no zero byte.
  if (static_cast<char>(code) != 0) Check(one == Text(1, static_cast<char>(code)), "Character");
}

bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length, 1 to 4, and every following byte must
    // match 10xxxxxx.
    std::size_t n = c < 0x80             ? 1
                    : (c & 0xE0) == 0xC0 ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                                         : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

void CheckConversion(FuzzedDataProvider& in) {
  const Text t = TakeText(in);
  const std::string utf8 = text::ToUtf8(t);
  Check(NoZero(utf8) && IsUtf8(utf8), "ToUtf8: not zero-free UTF-8");
  const Text gbk = text::FromUtf8(t);  // the same bytes read as UTF-8
  Check(NoZero(gbk), "FromUtf8: zero byte");
  // A text that converts without a replacement comes back unchanged.
  if (t.find('?') == Text::npos && utf8.find('?') == std::string::npos)
    Check(text::FromUtf8(utf8) == t, "GBK -> UTF-8 -> GBK changed the text");
  // The reverse round trip is checked only on text that is already UTF-8.
  if (IsUtf8(t) && t.find('?') == Text::npos && gbk.find('?') == Text::npos)
    Check(text::ToUtf8(gbk) == t, "UTF-8 -> GBK -> UTF-8 changed the text");
}

void CheckTime(FuzzedDataProvider& in) {
  text::DateTime when;
  // The year takes any int, and each other field's range reaches one past its usual bounds on both
  // sides. Whatever the fields hold, the written time must be non-empty and free of zero bytes.
  when.year = in.ConsumeIntegral<int>();
  when.month = in.ConsumeIntegralInRange(-1, 13);
  when.day = in.ConsumeIntegralInRange(-1, 32);
  when.hour = in.ConsumeIntegralInRange(-1, 24);
  when.minute = in.ConsumeIntegralInRange(-1, 60);
  when.second = in.ConsumeIntegralInRange(-1, 60);
  const Text written = text::TimeToText(when);
  Check(!written.empty() && NoZero(written), "TimeToText");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Values 0 to 9 pick one check each, and 10 falls to the time check. Each check then draws the
  // rest of its values from the same provider, so the same bytes mean different things under each
  // operation.
  switch (in.ConsumeIntegralInRange(0, 10)) {
    case 0:
      CheckFind(in);
      break;
    case 1:
      CheckFindLast(in);
      break;
    case 2:
      CheckCuts(in);
      break;
    case 3:
      CheckSpaces(in);
      break;
    case 4:
      CheckCase(in);
      break;
    case 5:
      CheckReplace(in);
      break;
    case 6:
      CheckSplit(in);
      break;
    case 7:
      CheckNumbers(in);
      break;
    case 8:
      CheckBytes(in);
      break;
    case 9:
      CheckConversion(in);
      break;
    default:
      CheckTime(in);
      break;
  }
  // Every broken promise has already aborted, so reaching here means the input passed.
  return 0;
}
