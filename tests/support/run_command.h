// Runs a command of the test's own (args[0] looked up in PATH, no shell) and
// collects its standard output, for tests that compare with the ffmpeg
// command's decode.
#ifndef TESTS_SUPPORT_RUN_COMMAND_H_
#define TESTS_SUPPORT_RUN_COMMAND_H_

#include <string>
#include <vector>

namespace test_support {

// False when it cannot start or does not exit with 0.
bool RunCommand(const std::vector<std::string>& args, std::string* out);

}  // namespace test_support

#endif  // TESTS_SUPPORT_RUN_COMMAND_H_
