// Cookie merging on any bytes: the input gives the kept cookie text and the
// cookies just set, separated by a zero byte.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "http/Cookies.h"

namespace {

using text::Text;

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "cookies_fuzz: broken: %s\n", what);
  std::abort();
}

// Every byte from 0x80 up starts a character whose second byte is a GBK trail
// byte. In broken GBK a lead byte takes a ';' or ' ' along as its trail, so
// the items shift between merges by design of the byte text.
bool WellFormedGbk(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) continue;
    if (c == 0x80 || c == 0xFF || i + 1 == t.size()) return false;
    const auto trail = static_cast<unsigned char>(t[++i]);
    if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return false;
  }
  return true;
}

bool Contains(std::string_view whole, std::string_view part) {
  return whole.find(part) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  Text oldCookies(input.substr(0, cut));
  Text newCookies(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));
  std::erase(newCookies, '\0');
  const Text oldGiven = oldCookies;
  const Text newGiven = newCookies;

  const Text merged = http::MergeCookies(oldCookies, newCookies);
  Check(oldCookies == merged, "MergeCookies: the kept text is not the result");
  Check(newCookies == text::RemoveSpaces(newGiven), "MergeCookies: new cookies not stored back");

  // Every item of the result came whole from one of the inputs, and none
  // was deleted.
  std::set<Text> given;
  for (const Text& side : {text::RemoveSpaces(oldGiven), newCookies})
    for (const Text& item : text::Split(side, ";")) given.insert(item);
  const text::TextArray items = text::Split(merged, "; ");
  for (const Text& item : items) {
    // An item ending in a lead byte swallows the separator after it: such a
    // join is no separator, so only whole items are checked.
    if (item.find(';') != Text::npos) continue;
    Check(given.count(item) == 1, "MergeCookies: an item that no input holds");
    Check(text::Right(item, 8) != "=deleted", "MergeCookies: a deleted item kept");
  }
  Check(merged.find('\0') == Text::npos, "MergeCookies: zero byte");

  // Merging the same new cookies again changes nothing.
  if (WellFormedGbk(oldGiven) && WellFormedGbk(newGiven)) {
    Text again = merged;
    Text newAgain = newGiven;
    Check(http::MergeCookies(again, newAgain) == merged, "MergeCookies: not idempotent");
  }

  // The helpers on the same items.
  const text::TextArray newItems = text::Split(newCookies, ";");
  for (std::size_t i = 0; i < newItems.size(); ++i) {
    const Text name = http::CookieName(newItems[i]);
    Check(Contains(newItems[i], name), "CookieName: not a part of the item");
    Check(text::Find(name, "=") == -1, "CookieName: past the first '='");
    Check(http::HasCookieName(newItems, name), "HasCookieName: misses an item's own name");
    const int at = http::IndexOfItem(newItems, newItems[i]);
    Check(at >= 1 && static_cast<std::size_t>(at) <= i + 1 && newItems[at - 1] == newItems[i],
          "IndexOfItem: not the first equal item");
  }
  Check(http::IndexOfItem(newItems, "\x01 none") == -1 || Contains(newCookies, "\x01 none"),
        "IndexOfItem: found an absent item");
  const Text deduped = http::DedupeItems(oldGiven, ";");
  if (WellFormedGbk(oldGiven)) {
    const text::TextArray kept = text::Split(deduped, ";");
    Check(std::set<Text>(kept.begin(), kept.end()).size() == kept.size(),
          "DedupeItems: an item twice");
  }
  Check(deduped.size() <= oldGiven.size(), "DedupeItems: grew");
  return 0;
}
