#pragma once
// The limits every request of the Internet handle layer runs under. The
// defaults suit the program; a request takes the values in force when it is
// sent.

#include <chrono>
#include <cstddef>

namespace platform::net {

struct Timeouts {
  std::chrono::milliseconds connect{60000};
  std::chrono::milliseconds send{30000};     // silence while the request is being sent
  std::chrono::milliseconds receive{30000};  // silence while waiting for or reading the answer
};
void SetTimeouts(const Timeouts& timeouts);
Timeouts CurrentTimeouts();

// The largest body kept per request; the rest of a longer one is dropped and
// the request ends failed, keeping what fits.
inline constexpr std::size_t kDefaultBodyLimit = std::size_t{64} << 20;
void SetBodyLimit(std::size_t bytes);
std::size_t CurrentBodyLimit();

}  // namespace platform::net
