#include "platform/text/Encoding.h"

#include <iconv.h>

#include <cerrno>

namespace text {
namespace {

std::string Convert(std::string_view in, const char* to, const char* from) {
  std::string out;
  if (in.empty()) return out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  out.resize(in.size() * 2 + 8);
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  std::size_t used = 0;
  while (srcLeft > 0) {
    char* dst = out.data() + used;
    std::size_t dstLeft = out.size() - used;
    std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = out.size() - dstLeft;
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {
      // An invalid or unconvertible character: write '?' and skip it. In
      // UTF-8 the character's length follows from its first byte.
      if (out.size() - used < 1) out.resize(out.size() * 2);
      out[used++] = '?';
      std::size_t skip = 1;
      auto c = static_cast<unsigned char>(*src);
      if (std::string_view(from) == "UTF-8") {
        // Only the continuation bytes that really follow belong to it: a
        // broken sequence must not swallow the characters after it.
        std::size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        while (skip < want && skip < srcLeft &&
               (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80)
          ++skip;
      } else if (c >= 0x81 && c <= 0xFE && srcLeft >= 2) {
        auto t = static_cast<unsigned char>(src[1]);
        if (t >= 0x40 && t <= 0xFE && t != 0x7F) skip = 2;  // a whole unknown character
      }
      if (skip > srcLeft) skip = srcLeft;
      src += skip;
      srcLeft -= skip;
    }
  }
  iconv_close(cd);
  out.resize(used);
  return out;
}

}  // namespace

Text FromUtf8(std::string_view utf8) { return Convert(utf8, "GBK", "UTF-8"); }

Text FromUtf8(std::u8string_view utf8) {
  return FromUtf8(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

std::string ToUtf8(std::string_view gbk) { return Convert(gbk, "UTF-8", "GBK"); }

}  // namespace text
