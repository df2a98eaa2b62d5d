// What a test program tells the main of tests/test_main.cpp before its tests run.
#pragma once

#include <string>

namespace vantrel::testing {

// Skips every test of the program, with `reason` (for a program run by hand outside the
// wrapper it needs); called while the program starts, before main.
void skip_program(std::string reason);

}  // namespace vantrel::testing
