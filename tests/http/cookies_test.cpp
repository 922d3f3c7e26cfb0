// Merging an old and a new cookie text, the item helpers under it, and the
// cookies a response header block sets.
#include <gtest/gtest.h>

#include "http/Cookies.h"
#include "http/SetCookies.h"

using namespace http;

// want is both the return value and what oldText must hold after the call; newAfter is what
// newText must hold, and in every row it equals the newText given.
struct MergeRow {
  const char* name;
  std::string oldText, newText;
  std::string want, newAfter;
};

// The merged text lists the new items before the old ones, joined by "; ", and a name the new text
// sets drops the old item of that name, so a=1; b=2 with b=3 gives b=3; a=1.
TEST(MergeCookies, Table) {
  const std::string wide = "\xA1\xA1";  // full-width space
  const MergeRow rows[] = {
      {"new replaces old", "a=1; b=2", "b=3", "b=3; a=1", "b=3"},
      {"deleted drops both", "a=1; b=2", "b=deleted", "a=1", "b=deleted"},
      {"deleted in old text", "a=deleted; b=2", "", "b=2", ""},
      {"first of two old wins", "a=1;a=2", "", "a=1", ""},
      {"identical new items once", "", "a=1;a=1", "a=1", "a=1;a=1"},
      {"same name different values stay", "", "a=1;a=2", "a=1; a=2", "a=1;a=2"},
      {"spaces vanish", "x = 1 2", "", "x=12", ""},
      {"full-width spaces vanish", "x=" + wide + "1", "", "x=1", ""},
      {"final separator adds nothing", "a=1;", "b=2;", "b=2; a=1", "b=2;"},
      {"adjacent separators keep one empty item", "a=1;;b=2", "", "a=1; ; b=2", ""},
      {"item without value", "flag; a=1", "flag", "flag; a=1", "flag"},
      {"both empty", "", "", "", ""},
  };
  // Both texts are copied because MergeCookies takes them by reference and writes its result back
  // into oldText.
  for (const auto& r : rows) {
    std::string oldText = r.oldText, newText = r.newText;
    EXPECT_EQ(MergeCookies(oldText, newText), r.want) << r.name;
    EXPECT_EQ(oldText, r.want) << r.name;
    EXPECT_EQ(newText, r.newAfter) << r.name;
  }
}

// Names are trimmed and cut at the first '=', lookups compare case-sensitively, IndexOfItem gives
// -1 when nothing matches, and DedupeItems keeps each item at its first place.
TEST(CookieItems, NamesAndLookups) {
  EXPECT_EQ(CookieName(" sid = 5 "), "sid");
  EXPECT_EQ(CookieName(" flag "), "flag");
  EXPECT_EQ(CookieName("a=b=c"), "a");
  EXPECT_TRUE(HasCookieName({"x=1", " sid =2"}, "sid"));
  EXPECT_FALSE(HasCookieName({"x=1"}, "X"));
  EXPECT_EQ(IndexOfItem({"a", "b", "b"}, "b"), 2);
  EXPECT_EQ(IndexOfItem({"a"}, "A"), -1);
  EXPECT_EQ(DedupeItems("a, b, a, c, b", ", "), "a, b, c");
  EXPECT_EQ(DedupeItems("", "; "), "");
}

TEST(CookiesSetBy, HeaderBlocks) {
  struct Row {
    const char* name;
    std::string block, want;
  };
  // Each Set-Cookie line gives its part before the first ';', and the parts are joined by "; "; a
  // bare LF is not a line end, so it stays inside the result.
  const Row rows[] = {
      {"attributes dropped, lines joined",
       "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nX: y\r\nSet-Cookie: b=2\r\n\r\n", "a=1; b=2"},
      {"no Set-Cookie line", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", ""},
      {"empty cookie keeps its place", "Set-Cookie:\r\nSet-Cookie: c=3", "; c=3"},
      {"only CR LF ends a line", "Set-Cookie: d=4\nSet-Cookie: e=5", "d=4\n e=5"},
  };
  for (const Row& r : rows) EXPECT_EQ(CookiesSetBy(r.block), r.want) << r.name;
}
