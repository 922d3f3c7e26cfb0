// The main of tests that run the program inside the sandbox: it is entered
// before GoogleTest or anything else can start a thread. Where it cannot be,
// the cases that need it skip or fail with the reason.
#include "tests/support/Sandbox.h"
#include "tests/support/TestMain.h"

int main(int argc, char** argv) {
  testing_support::EnterSandbox();
  return testing_support::RunTests(argc, argv);
}
