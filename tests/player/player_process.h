// Runs the built player as a child process (posix_spawn, no shell) and
// collects its exit code and output.
#ifndef TESTS_PLAYER_PLAYER_PROCESS_H_
#define TESTS_PLAYER_PLAYER_PROCESS_H_

#include <string>
#include <vector>

namespace player_test {

struct PlayerRun {
  bool ran = false;  // spawned and reaped
  bool timed_out = false;
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs NPM_PLAY_BINARY with |args|, writing its output to files in
// |work_dir|; a child still running after |timeout_s| is killed.
PlayerRun RunPlayer(const std::vector<std::string>& args,
                    const std::string& work_dir,
                    int timeout_s = 120);

// The number after "<key>: " in the summary; -1 when absent.
double SummaryNumber(const std::string& out, const std::string& key);

}  // namespace player_test

#endif  // TESTS_PLAYER_PLAYER_PROCESS_H_
