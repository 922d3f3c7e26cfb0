/*
 * Prints to standard error what an exception ended, and its message.
 */
#include "platform/sys/Report.h"

#include <cstdio>
#include <exception>
#include <string>

namespace platform {

void ReportException(std::string_view lost) {
  std::string what;
  try {
    // Rethrows the exception now being handled so the catches below can read it.
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "an exception of unknown type";
  }
  std::fprintf(stderr, "zantrel: %.*s ended by an exception: %s\n", static_cast<int>(lost.size()),
               lost.data(), what.c_str());
}

}  // namespace platform
