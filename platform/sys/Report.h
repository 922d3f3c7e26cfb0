#pragma once
// Failures that nobody can be told about still leave a trace.

#include <string_view>

namespace platform {

// Prints "zantrel: <lost> ended by an exception: <what>" to stderr for the
// exception being handled. Call it only inside a catch block.
void ReportException(std::string_view lost);

}  // namespace platform
