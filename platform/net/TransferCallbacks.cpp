#include "platform/net/TransferCallbacks.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/Text.h"

namespace platform::net::detail {
namespace {

// Headers of all responses together; endless header streams end here.
constexpr std::size_t kHeaderBytesLimit = 1 << 20;

}  // namespace

void NotifyLocked(Transfer& t) { t.changed.notify_all(); }

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  try {
    std::lock_guard lock(t.mutex);
    t.lastActivity = Clock::now();
    if (t.abandoned) return 0;
    if (t.UnreadSize() >= CurlPool::kPauseAt) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t.unreadFrom > 0 && t.unreadFrom == t.unread.size()) {
      t.unread.clear();
      t.unreadFrom = 0;
    }
    const std::size_t room = t.bodyLimit - std::min(t.bodyLimit, t.bodyReceived);
    const std::size_t take = std::min(n, room);
    t.unread.append(data, take);
    t.bodyReceived += take;
    t.responseBegun = true;
    NotifyLocked(t);
    if (take < n) t.failure = "the body is larger than the limit of this request";
    return take == n ? n : 0;  // past the limit the transfer fails, keeping what fits
  } catch (...) {
    return 0;
  }
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  try {
    std::lock_guard lock(t.mutex);
    t.lastActivity = Clock::now();
    t.headerBytesSeen += n;
    if (t.abandoned || t.headerBytesSeen > kHeaderBytesLimit) return 0;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      // A new response (after a redirect or an interim 1xx) replaces the block.
      t.headerBlock.clear();
      t.headersComplete = false;
      t.sawLocation = false;
      const std::size_t sp = line.find(' ');
      t.status =
          sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (text::StartsWithAsciiNoCase(line, "location:")) {
      t.sawLocation = true;
    }
    if (line.empty()) {
      t.headersComplete = true;
      const bool interim = t.status >= 100 && t.status < 200;
      const bool followed = t.followRedirects && t.sawLocation &&
                            (t.status == 301 || t.status == 302 || t.status == 303 ||
                             t.status == 307 || t.status == 308);
      // The rest of the redirect's body and the next hop's connect run under
      // the connect time-out, which the silence check applies until then.
      if (followed) {
        t.connected = false;
        t.hopping = true;
      }
      if (t.endAtHeaders && !interim && !followed) {
        // A HEAD sent with a body is a custom request to libcurl, which would
        // wait for the body the answer only announces: end here, successfully.
        t.done = true;
        t.responseBegun = true;
        NotifyLocked(t);
        return 0;
      }
    } else {
      t.headerBlock.append(line);
      t.headerBlock.append("\r\n");
    }
    return n;
  } catch (...) {
    return 0;
  }
}

int OnProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
               curl_off_t ulNow) noexcept {
  (void)dlTotal;
  (void)ulTotal;
  auto& t = *static_cast<Transfer*>(user);
  std::lock_guard lock(t.mutex);
  if (t.abandoned) return 1;
  if (dlNow != t.lastDown || ulNow != t.lastUp) {
    t.lastDown = dlNow;
    t.lastUp = ulNow;
    t.lastActivity = Clock::now();
  }
  return 0;
}

int OnConnected(void* user, char*, char*, int, int) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  std::lock_guard lock(t.mutex);
  t.connected = true;
  t.lastActivity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

}  // namespace platform::net::detail
