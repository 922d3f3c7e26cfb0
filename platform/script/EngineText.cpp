#include "platform/script/EngineText.h"

#include <cstdint>

namespace platform::script::detail {

std::string_view ToEngineText(std::string_view gbk, std::string& buffer) {
  // An empty view may carry a null pointer; the engine would take its
  // source from its own stack then.
  if (gbk.data() == nullptr) return std::string_view("", 0);
  if (text::IsAscii(gbk)) return gbk;
  buffer = text::ToUtf8(gbk);
  return buffer;
}

text::Text FromEngineText(std::string_view cesu8) {
  cesu8 = cesu8.substr(0, cesu8.find('\0'));
  if (text::IsAscii(cesu8)) return text::Text(cesu8);
  // Surrogate pairs are joined into UTF-8 proper first; the GBK conversion
  // then replaces them (and lone surrogates) with '?'.
  std::string joined;
  joined.reserve(cesu8.size());
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(cesu8[i]); };
  for (std::size_t i = 0; i < cesu8.size();) {
    if (i + 6 <= cesu8.size() && at(i) == 0xED && (at(i + 1) & 0xF0) == 0xA0 && at(i + 3) == 0xED &&
        (at(i + 4) & 0xF0) == 0xB0) {
      std::uint32_t hi = ((at(i + 1) & 0x0F) << 6) | (at(i + 2) & 0x3F);
      std::uint32_t lo = ((at(i + 4) & 0x0F) << 6) | (at(i + 5) & 0x3F);
      std::uint32_t cp = 0x10000 + ((hi << 10) | lo);
      joined += static_cast<char>(0xF0 | (cp >> 18));
      joined += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      joined += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      joined += static_cast<char>(0x80 | (cp & 0x3F));
      i += 6;
    } else {
      joined += cesu8[i++];
    }
  }
  return text::FromUtf8(joined);
}

}  // namespace platform::script::detail
