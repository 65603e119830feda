/*
 * Spawns the player binary with its output redirected to files, waits for it under a deadline,
 * then reads the files back into a PlayerRun. A second thread does the blocking waitpid and hands
 * the status over through a mutex and a condition variable. SummaryNumber then picks figures out
 * of the captured text.
 */
#include "tests/player/player_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace player_test {

namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

PlayerRun RunPlayer(const std::vector<std::string>& args,
                    const std::string& work_dir,
                    int timeout_s) {
  PlayerRun run;
  static int counter = 0;
  // The counter keeps runs that share a work_dir in one process from overwriting each other's
  // files.
  const std::string stem = work_dir + "/run" + std::to_string(++counter);
  const std::string out_path = stem + ".out";
  const std::string err_path = stem + ".err";

  std::vector<std::string> storage = {NPM_PLAY_BINARY};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into storage, so storage must stay unchanged until the spawn returns.
  for (std::string& arg : storage)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // With files instead of pipes, the child cannot block on output nobody is draining.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return run;

  // The reaper thread waits for the child; this thread waits for the reaper
  // with a deadline, so a hung player fails the test instead of hanging it.
  std::mutex mutex;
  std::condition_variable reaped;
  bool done = false;
  int status = 0;
  std::thread reaper([&] {
    int s = 0;
    while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> hold(mutex);
    status = s;
    done = true;
    reaped.notify_all();
  });
  {
    std::unique_lock<std::mutex> hold(mutex);
    if (!reaped.wait_for(hold, std::chrono::seconds(timeout_s),
                         [&] { return done; })) {
      run.timed_out = true;
      // The kill makes the reaper's waitpid return, which the join below depends on.
      kill(pid, SIGKILL);
    }
  }
  reaper.join();
  run.ran = true;
  // Read without the lock, since the reaper has been joined.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadAll(out_path);
  run.err = ReadAll(err_path);
  return run;
}

double SummaryNumber(const std::string& out, const std::string& key) {
  const std::string needle = key + ": ";
  size_t at = out.find(needle);
  if (at == std::string::npos)
    return -1;
  // strtod stops at the first character that is no part of a number: "duration played: 1.96 s"
  // gives 1.96.
  return strtod(out.c_str() + at + needle.size(), nullptr);
}

}  // namespace player_test
