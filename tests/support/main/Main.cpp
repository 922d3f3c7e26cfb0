// The main of every test executable that needs nothing before GoogleTest.
#include "tests/support/TestMain.h"

int main(int argc, char** argv) { return testing_support::RunTests(argc, argv); }
