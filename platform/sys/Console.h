#pragma once
// Lines for the user on the program's standard error. Each distinct line is
// written once in the life of the process: what holds at every alert is
// told at the first, not at each.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace platform {

class Console {
 public:
  // Gets each line to write, without its line end.
  using Writer = std::function<void(std::string_view line)>;

  explicit Console(Writer write);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Writes `line` (UTF-8) unless it was written before. Safe from any thread.
  void TellOnce(std::string_view line);

 private:
  std::mutex mutex_;
  std::set<std::string, std::less<>> told_;
  Writer write_;
};

// Writes `line` and a line end to standard error: the program's console
// writer.
void WriteStderrLine(std::string_view line);

}  // namespace platform
