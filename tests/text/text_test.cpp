// Byte text primitives: one table per operation, double-byte cases included.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/text/Text.h"
#include "tests/support/Utf8.h"

using namespace text;

namespace {
// Converts a UTF-8 literal into Text's byte encoding, so rows can spell double-byte cases in
// readable characters.
Text G(std::u8string_view utf8) { return FromUtf8(utf8); }
// 乙 is B4 42 in GBK: its trail byte is 'B'. 丂 is 81 40: trail '@'.
const Text kHanB = "\xB4\x42";
}  // namespace

TEST(Text, Conversion) {
  EXPECT_EQ(G(u8"启动"), "\xC6\xF4\xB6\xAF");
  EXPECT_EQ(G(u8"货币对："), "\xBB\xF5\xB1\xD2\xB6\xD4\xA3\xBA");
  EXPECT_EQ(ToUtf8("\xCD\xA3\xD6\xB9"), testing_support::Utf8(u8"停止"));
  EXPECT_EQ(G(u8"a€b"),
            "a\x80"
            "b");                 // GBK's euro sign
  // One '?' stands for the whole four-byte sequence, not one per byte.
  EXPECT_EQ(G(u8"a😀b"), "a?b");  // missing in GBK: replaced
  EXPECT_EQ(FromUtf8("\xE4"
                     "Abc"),
            "?Abc");  // a broken sequence takes nothing after it
  EXPECT_EQ(ToUtf8("a\xFF"
                   "b"),
            "a?b");  // not GBK: replaced
  EXPECT_EQ(G(u8""), "");
}

// Positions are 1-based, -1 means not found, and a start below 1 reads as 1. The empty part is
// found at start unless start is past the last byte, as 4 on "abc" shows.
TEST(Text, Find) {
  struct Row {
    const char* name;
    Text text, part;
    int start;
    bool ignoreCase;
    int want;
  };
  // The trail-byte rows expect 3, not 2: the 'B' inside kHanB is passed over, so matching steps
  // over whole characters. In "a" plus 价格 plus "x", 格 starts at byte 4, after one single-byte and
  // one two-byte character.
  const Row rows[] = {
      {"plain", "abcabc", "c", 1, false, 3},
      {"from start", "abcabc", "c", 4, false, 6},
      {"start below 1", "abcabc", "a", -5, false, 1},
      {"missing", "abc", "x", 1, false, -1},
      {"empty part", "abc", "", 1, false, 1},
      {"empty part, nothing left", "abc", "", 4, false, -1},
      {"empty text", "", "", 1, false, -1},
      {"ignore case", "xAbC", "abc", 1, true, 2},
      {"case-sensitive", "xAbC", "abc", 1, false, -1},
      {"trail byte never matches", kHanB + "B", "B", 1, false, 3},
      {"trail byte, ignore case", kHanB + "b", "B", 1, true, 3},
      {"double-byte part", "a" + G(u8"价格") + "x", G(u8"格"), 1, false, 4},
      {"error marker", "{\"error_code\":1}", "error", 1, false, 3},
      {"capital E is not error", "Error", "error", 1, false, -1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(Find(r.text, r.part, r.start, r.ignoreCase), r.want) << r.name;
}

// A match must end before start, and kOmitted means the whole text. In "abab" from 5, the match at
// 3 ends at 4 and counts; from 4 it would cross start, so the one at 1 is found.
TEST(Text, FindLast) {
  struct Row {
    const char* name;
    Text text, part;
    int start;
    int want;
  };
  const Row rows[] = {
      {"whole text", "a:b:c", ":", kOmitted, 4},
      {"wholly before start", "a:b:c", ":", 4, 2},
      {"ends right before start", "abab", "ab", 5, 3},
      {"crossing start", "abab", "ab", 4, 1},
      {"none", "abc", ":", kOmitted, -1},
      {"trail byte", kHanB + "x", "B", kOmitted, -1},
  };
  for (const Row& r : rows) EXPECT_EQ(FindLast(r.text, r.part, r.start), r.want) << r.name;
}

// Left, Right and Middle clamp a count past the end. Middle takes a 1-based start and a length,
// and a start of 0 or past the end gives nothing rather than being clamped.
TEST(Text, Cutting) {
  EXPECT_EQ(Left("hello", 2), "he");
  EXPECT_EQ(Left("hello", 0), "");
  EXPECT_EQ(Left("hello", -1), "");
  EXPECT_EQ(Left("hello", 99), "hello");
  EXPECT_EQ(Right("hello", 3), "llo");
  EXPECT_EQ(Right("hello", 0), "");
  EXPECT_EQ(Right("hello", 99), "hello");
  EXPECT_EQ(Middle("hello", 2, 3), "ell");
  EXPECT_EQ(Middle("hello", 4, 99), "lo");
  EXPECT_EQ(Middle("hello", 0, 2), "");
  EXPECT_EQ(Middle("hello", 6, 1), "");
  EXPECT_EQ(Middle("hello", 2, 0), "");
}

// Trim and RemoveSpaces treat the two-byte full-width space like an ASCII space, and tabs not at
// all.
TEST(Text, SpacesAndCase) {
  const Text fw = "\xA1\xA1";  // full-width space
  struct Row {
    const char* name;
    Text in, trim, removed;
  };
  const Row rows[] = {
      {"ascii", "  a b  ", "a b", "ab"},
      {"full-width", fw + " a" + fw + "b " + fw, "a" + fw + "b", "ab"},
      {"only spaces", fw + "  ", "", ""},
      {"tabs stay", "\ta\t", "\ta\t", "\ta\t"},
      // B0 A1 A1 ... : A1 here is a trail byte, not a full-width space.
      {"trail A1", "\xB0\xA1\xA1\xB0", "\xB0\xA1\xA1\xB0", "\xB0\xA1\xA1\xB0"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Trim(r.in), r.trim) << r.name;
    EXPECT_EQ(RemoveSpaces(r.in), r.removed) << r.name;
  }
  // ToLower lowers the final X but leaves the 'B' inside kHanB, unlike AsciiLower further down.
  EXPECT_EQ(ToLower("HTTPS://A.B/" + kHanB + "X"), "https://a.b/" + kHanB + "x");
}

// Count 0 replaces every match. Start is 1-based, so "from start" at 3 skips the dash at 2.
// Scanning resumes after each replacement, so "aaaa" holds two "aa", not three. An empty part
// changes nothing.
TEST(Text, Replace) {
  struct Row {
    const char* name;
    Text text, part, by;
    int start, count;
    bool cs;
    Text want;
  };
  const Row rows[] = {
      {"all", "a-b-c", "-", "+", 1, 0, true, "a+b+c"},
      {"count", "a-b-c", "-", "", 1, 1, true, "ab-c"},
      {"from start", "a-b-c", "-", "", 3, 0, true, "a-bc"},
      {"no overlap", "aaaa", "aa", "b", 1, 0, true, "bb"},
      {"any case", "set-cookie: x\r\nSET-COOKIE: y", "Set-Cookie", "Set-Cookie", 1, 0, false,
       "Set-Cookie: x\r\nSet-Cookie: y"},
      {"case-sensitive", "Aa", "a", "x", 1, 0, true, "Ax"},
      {"empty part", "abc", "", "x", 1, 0, true, "abc"},
      {"empty text", "", "a", "x", 1, 0, true, ""},
      {"trail byte", kHanB + "B", "B", "x", 1, 0, true, kHanB + "x"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(Replace(r.text, r.part, r.by, r.start, r.count, r.cs), r.want) << r.name;
}

// A separator at the very end gives no empty last item, yet "," alone gives one empty item. Limit
// 2 keeps the first two items and drops the rest.
TEST(Text, Split) {
  struct Row {
    const char* name;
    Text text, sep;
    int limit;
    TextArray want;
  };
  // In the trail-byte row only the last 'B' is a separator, and nothing after it becomes an item.
  const Row rows[] = {
      {"plain", "a,b,c", ",", 0, {"a", "b", "c"}},
      {"empty items stay", "a,,b", ",", 0, {"a", "", "b"}},
      {"leading empty", ",a", ",", 0, {"", "a"}},
      {"no item after final", "a,b,", ",", 0, {"a", "b"}},
      {"only separator", ",", ",", 0, {""}},
      {"empty text", "", ",", 0, {}},
      {"empty separator", "a,b", "", 0, {"a,b"}},
      {"limit", "a,b,c", ",", 2, {"a", "b"}},
      {"long separator", "a\r\nb\r\n", "\r\n", 0, {"a", "b"}},
      {"trail byte", kHanB + ",B", "B", 0, {kHanB + ","}},
  };
  for (const Row& r : rows) EXPECT_EQ(Split(r.text, r.sep, r.limit), r.want) << r.name;
}

// The lenient reading takes the number at the front after ASCII or full-width spaces, reads
// full-width digits, and gives 0 when no number starts there.
TEST(Text, ToNumber) {
  struct Row {
    const char* name;
    Text in;
    double want;
  };
  const Row rows[] = {
      {"plain", "33.15", 33.15},
      {"spaces and sign", "  -7.5e2xyz", -750},
      {"plus", "+5", 5},
      {"point first", ".5", 0.5},
      {"bad exponent kept out", "5e", 5},
      {"letters", "null", 0},
      {"empty", "", 0},
      {"dollar first", "$33.15", 0},
      {"full-width digits", "\xA3\xB3\xA3\xB3\xA3\xAE\xA3\xB1", 33.1},  // ３３．１
      {"full-width space",
       "\xA1\xA1"
       "7",
       7},
      {"no hex", "0x10", 0},
      {"no inf", "inf", 0},
      {"huge", "1e999", INFINITY},
      {"tiny without exponent", "0." + std::string(400, '0') + "1", 0},
      {"tiny with a positive exponent", "0." + std::string(400, '0') + "1e+5", 0},
  };
  // An exponent mark without digits is left out, so "5e" reads 5. "1e999" overflows to infinity,
  // while the 1e-396 of the last two rows underflows to 0.
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(ToNumber(r.in), r.want) << r.name;
  // ToInteger reads the same way, then cuts toward zero (-12.9 gives -12) and caps at 2147483647.
  EXPECT_EQ(ToInteger(" 8443/x"), 8443);
  EXPECT_EQ(ToInteger("-12.9"), -12);
  EXPECT_EQ(ToInteger("\xA3\xB8\xA3\xB0"), 80);  // ８０
  EXPECT_EQ(ToInteger("x"), 0);
  EXPECT_EQ(ToInteger("99999999999"), 2147483647);
}

// The strict reading: a whole text that is one number, or nothing.
TEST(Text, ParseDecimal) {
  struct Row {
    const char* name;
    Text in;
    bool ok;
    double want;
  };
  // Unlike ToNumber, only space, tab, CR and LF may surround the number, and every other byte must
  // belong to it.
  const Row rows[] = {
      {"plain", "33.15", true, 33.15},
      {"spaces, tab, CR, LF around", " \t-7.5e2\r\n", true, -750},
      {"plus", "+5", true, 5},
      {"point first", ".5", true, 0.5},
      {"point last", "5.", true, 5},
      {"exponent with sign", "1E+2", true, 100},
      {"empty", "", false, 0},
      {"only spaces", "  ", false, 0},
      {"sign alone", "-", false, 0},
      {"point alone", ".", false, 0},
      {"space after the sign", "- 5", false, 0},
      {"two signs", "+-5", false, 0},
      {"text after", "5x", false, 0},
      {"bad exponent", "5e", false, 0},
      {"vertical tab is no space here", "\v5", false, 0},
      {"full-width digits are not read", "\xA3\xB3", false, 0},
      {"hex", "0x10", false, 0},
      {"infinity", "Infinity", false, 0},
      {"inf", "inf", false, 0},
      {"nan", "nan", false, 0},
      {"overflow", "1e999", false, 0},
  };
  for (const Row& r : rows) {
    double value = -1;
    EXPECT_EQ(ParseDecimal(r.in, value), r.ok) << r.name;
    EXPECT_EQ(value, r.ok ? r.want : -1) << r.name;  // untouched on failure
  }
}

TEST(Text, AsciiHelpers) {
  EXPECT_TRUE(IsAscii("abc\x7F"));
  EXPECT_TRUE(IsAscii(""));
  EXPECT_FALSE(IsAscii("a" + kHanB));
  EXPECT_TRUE(EqualsAsciiNoCase("JavaScript", "jAVAsCRIPT"));
  EXPECT_TRUE(EqualsAsciiNoCase("", ""));
  EXPECT_FALSE(EqualsAsciiNoCase("JScript", "JScrip"));
  // '[' and '{' lie 0x20 apart, as 'A' and 'a' do, so a fold that only adds 0x20 would match them.
  EXPECT_FALSE(EqualsAsciiNoCase("a[", "A{"));  // only letters fold
  // Byte-wise: a trail byte folds as well ('B' after B4 matches 'b').
  EXPECT_TRUE(EqualsAsciiNoCase(kHanB, std::string("\xB4") + "b"));
  // AsciiLower works byte by byte, so kHanB's trail 'B' (0x42) becomes 'b' (0x62) as well.
  EXPECT_EQ(AsciiLower("HTTPS=Proxy:80" + kHanB), "https=proxy:80\xB4\x62");
  EXPECT_TRUE(StartsWithAsciiNoCase("Location: /x", "location:"));
  EXPECT_TRUE(StartsWithAsciiNoCase("EXPECT;", "expect;"));
  EXPECT_FALSE(StartsWithAsciiNoCase("Locatio", "location:"));  // shorter than the prefix
  EXPECT_FALSE(StartsWithAsciiNoCase("X-Location: /x", "location:"));
}

// Unlike Split, each byte of separators splits on its own, and runs of them, or ones at either
// end, give no empty items.
TEST(Text, SplitAny) {
  struct Row {
    const char* name;
    Text in, separators;
    TextArray want;
  };
  const Row rows[] = {
      {"any of the separators",
       "http=a:1;https=b:2 c:3\td",
       " ;\t",
       {"http=a:1", "https=b:2", "c:3", "d"}},
      {"runs and ends give no empty items", " ;a;; b ;", " ;", {"a", "b"}},
      {"empty", "", " ;", {}},
      {"only separators", " ; ", " ;", {}},
      {"no separator in the text", "<local>", " ;,", {"<local>"}},
      {"no separators given", "a b", "", {"a b"}},
  };
  for (const Row& r : rows) EXPECT_EQ(SplitAny(r.in, r.separators), r.want) << r.name;
}

TEST(Text, NumberToText) {
  // If the locale is not installed, setlocale fails and the checks run in the current one.
  setlocale(LC_ALL, "de_DE.UTF-8");  // where installed, a comma locale must not leak in
  EXPECT_EQ(NumberToText(33.15), "33.15");
  EXPECT_EQ(NumberToText(432.0), "432");
  // The sum is 0.30000000000000004 as a double, yet it prints as "0.3", with fewer digits than a
  // round trip would need.
  EXPECT_EQ(NumberToText(0.1 + 0.2), "0.3");
  EXPECT_EQ(NumberToText(1e21), "1e+21");
  EXPECT_EQ(NumberToText(-0.0000001), "-1e-07");
  EXPECT_EQ(IntegerToText(-42), "-42");
  // EXPECT failures do not return, so this reset runs and later cases see the C locale.
  setlocale(LC_ALL, "C");
}

TEST(Text, TimeToText) {
  struct Row {
    DateTime t;
    const char8_t* want;
  };
  // Trailing zero fields are dropped: seconds 0 drops 秒, 10 o'clock alone drops 分 and 秒, and
  // midnight keeps only the date. A zero field before a nonzero one stays, as the last row shows.
  const Row rows[] = {
      {{2024, 3, 5, 9, 7, 5}, u8"2024年3月5日9时7分5秒"},
      {{2024, 3, 5, 9, 7, 0}, u8"2024年3月5日9时7分"},
      {{2024, 3, 5, 10, 0, 0}, u8"2024年3月5日10时"},
      {{2024, 3, 5, 0, 0, 0}, u8"2024年3月5日"},
      {{2024, 12, 31, 0, 0, 9}, u8"2024年12月31日0时0分9秒"},
  };
  for (const Row& r : rows) EXPECT_EQ(TimeToText(r.t), G(r.want)) << testing_support::Utf8(r.want);
}

TEST(Text, BytesAndBlanks) {
  EXPECT_EQ(BytesToText({'a', 'b', 0, 'c'}), "ab");
  EXPECT_EQ(BytesToText({}), "");
  EXPECT_EQ(TextToBytes("ab"), (Bytes{'a', 'b'}));
  EXPECT_EQ(BlankText(3), "   ");
  EXPECT_EQ(BlankText(0), "");
  EXPECT_EQ(BlankBytes(2), (Bytes{0, 0}));
  EXPECT_EQ(BlankBytes(-1), Bytes{});
  EXPECT_EQ(LeftBytes({1, 2, 3}, 2), (Bytes{1, 2}));
  EXPECT_EQ(LeftBytes({1, 2, 3}, 9), (Bytes{1, 2, 3}));
  EXPECT_EQ(LeftBytes({1, 2, 3}, -1), Bytes{});
  EXPECT_EQ(Character(65), "A");
  EXPECT_EQ(Character(0), "");
}

// Character keeps the code's low byte; a code whose low byte is zero must not
// put a zero byte into a text.
TEST(Text, CharacterOfCodeWithZeroLowByteIsEmpty) {
  // 256 and -256 both have a low byte of zero, and 0x141 keeps 0x41, 'A'.
  EXPECT_EQ(Character(256), "");
  EXPECT_EQ(Character(-256), "");
  EXPECT_EQ(Character(0x141), "A");
  EXPECT_EQ(Character(0xC6), "\xC6");
}
