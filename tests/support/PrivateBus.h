#pragma once
// A private D-Bus bus of the test's own, and a desktop notification service on
// it (the notification_service helper beside the test executables) whose
// every call the test can read back. Nothing of the user's session is used:
// the bus has its own configuration, with no services that start on demand.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace testing_support {

class PrivateBus {
 public:
  PrivateBus();  // starts dbus-daemon; see ok()
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return reason_.empty(); }
  bool missing() const { return missing_; }  // dbus-daemon is not installed
  const std::string& reason() const { return reason_; }
  const std::string& Address() const { return address_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
  std::string reason_;
  bool missing_ = false;
};

class NotificationService {
 public:
  // A note as the service got it (texts UTF-8), and whether it was closed.
  struct Note {
    unsigned id = 0;
    std::string app, icon, summary, body, imagePath;
    unsigned replaces = 0, urgency = 0;
    int timeout = -1;
    int closes = 0;
  };

  // Starts the service on `address` and waits until it owns the name.
  explicit NotificationService(const std::string& address);
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  bool ok() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }

  std::vector<Note> Notes() const;
  // Close calls for ids that no note had.
  int StrayCloses() const;

  // A stopped service still owns the name but answers nothing until resumed.
  void Pause();
  void Resume();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string reason_;
};

// The directory of the running test executable.
std::string TestExecutableDir();

}  // namespace testing_support
