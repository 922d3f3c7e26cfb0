// The cookies a response sets, from any raw header block, read the way the
// request routine reads them: the header name's case made "Set-Cookie"
// first.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/Cookies.h"
#include "http/SetCookies.h"

namespace {

using text::Text;

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "set_cookie_fuzz: broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The routine's header block ends at its first zero byte.
  Text block = text::BytesToText(text::Bytes(data, data + size));
  block = text::Replace(block, "Set-Cookie", "Set-Cookie", 1, 0, false);
  const Text cookies = http::CookiesSetBy(block);
  Check(cookies.find('\0') == Text::npos, "CookiesSetBy: zero byte");
  // Each line gives at most its own bytes, and lines are joined by as many
  // bytes as separated them.
  Check(cookies.size() <= block.size(), "CookiesSetBy: longer than the block");
  if (text::Find(block, "Set-Cookie") == -1) Check(cookies.empty(), "CookiesSetBy: from nothing");
  // Lines end at CR LF; only a lone CR or LF within a line can come out
  // (taking "Set-Cookie:" out of the middle of a line may join the two).
  const Text lone = text::Replace(block, "\r\n", "");
  if (lone.find('\r') == Text::npos && lone.find('\n') == Text::npos)
    Check(cookies.find_first_of("\r\n") == Text::npos, "CookiesSetBy: a line break in the cookies");
  // What the request routine does next with them.
  Text kept;
  Text fresh = cookies;
  (void)http::MergeCookies(kept, fresh);
  return 0;
}
