#pragma once
// Looking for a file by name or pattern. Paths are GBK texts. Throws
// ThreadEnded when the calling worker's end was requested.

#include <string_view>

#include "platform/text/TextTypes.h"

namespace platform {

enum class FindResult {
  kFound,
  kAbsent,  // no such entry, or only directories match
  kFailed,  // the search could not tell, e.g. a directory that cannot be read
};

struct FoundFile {
  FindResult result = FindResult::kAbsent;
  text::Text name;  // the matching entry's name, without its directory
};

// The first entry that matches `path` and is not a directory. The last part
// of the path may hold the wildcards * and ?.
FoundFile FindFile(std::string_view path);

}  // namespace platform
