/*
 * Collects the cookie pairs a response sets, one from each Set-Cookie line of the raw header
 * block, joined by "; ".
 */
#include "http/SetCookies.h"

#include "http/HeaderText.h"

namespace http {

text::Text CookiesSetBy(std::string_view responseHeaders) {
  text::Text found;
  for (const text::Text& line : text::Split(responseHeaders, "\r\n")) {
    if (text::Find(line, "Set-Cookie") == -1) continue;
    if (text::Find(line, ";") != -1) {
      found += text::Trim(TextBetween(line, "Set-Cookie:", ";"));
    } else {
      found += text::Trim(text::Replace(line, "Set-Cookie:", "", 1, 0, false));
    }
    found += "; ";
  }
  // Drops the separator added after the last pair.
  return text::Left(found, text::Length(found) - 2);
}

}  // namespace http
