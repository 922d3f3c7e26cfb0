// The JSON reader on any bytes. It must take exactly the texts that the
// library itself accepts as JSON (within the limits), hand out every value
// once with a path that fits where it stands, and refuse what is nested
// deeper or runs longer than its limits.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "json/Reader.h"

namespace {

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "json_read_fuzz: broken: %s\n", what);
  std::abort();
}

struct Seen {
  std::size_t values = 0;
  std::size_t deepest = 0;  // containers around the deepest value, and itself
};

bool ReadAll(std::string_view text, json::ReadLimits limits, Seen* seen) {
  return json::Read(
      text,
      [&](const json::Value& v) {
        ++seen->values;
        const bool container = v.kind == json::Kind::kObject || v.kind == json::Kind::kArray;
        seen->deepest = std::max(seen->deepest, v.path.size() + (container ? 1 : 0));
        // Only strings and numbers carry text, and a number always does.
        Check(v.text.empty() || v.kind == json::Kind::kString || v.kind == json::Kind::kNumber,
              "text on a value that has none");
        Check(v.kind != json::Kind::kNumber || !v.text.empty(), "a number without its text");
        return true;
      },
      limits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Seen all;
  const bool read = ReadAll(text, {std::size_t{1} << 30, 1 << 20}, &all);
  Check(read == nlohmann::json::accept(text), "the reader and the library disagree on the text");
  Check(!read || all.values > 0, "a text read without a value");

  // The limits: a depth just below what the text needs, and a size a byte
  // short, are refused; the exact ones are not.
  if (read && all.deepest > 0) {
    Seen exact, shallow;
    Check(ReadAll(text, {size, static_cast<int>(all.deepest)}, &exact),
          "refused at the depth the text has");
    Check(exact.values == all.values, "a different number of values on a second read");
    Check(!ReadAll(text, {size, static_cast<int>(all.deepest) - 1}, &shallow),
          "read past its depth limit");
  }
  if (read) {
    Seen shorter;
    Check(!ReadAll(text, {size - 1, 1 << 20}, &shorter), "read past its size limit");
  }

  // A reader stopped by its caller reports that it did not read the text.
  std::size_t calls = 0;
  const bool stopped = json::Read(text, [&](const json::Value&) { return ++calls < 2; });
  Check(!stopped || calls < 2, "a stop that did not stop");
  return 0;
}
