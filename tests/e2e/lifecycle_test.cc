// Instances of the real plug-in created and destroyed in every phase of
// their life, fifty times over: afterwards no thread, file descriptor or
// temporary file of theirs may remain, and none may have called the host
// after its NPP_Destroy returned.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/temp_dir.h"
#include "tests/e2e/e2e_support.h"

namespace e2e {
namespace {

// Entries of a directory, without "." and "..".
int CountEntries(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir)
    return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      ++count;
  }
  closedir(dir);
  return count;
}

int CountThreads() {
  return CountEntries("/proc/self/task");
}

// The directory's own descriptor, open while counting, is left out.
int CountDescriptors() {
  return CountEntries("/proc/self/fd") - 1;
}

// Open descriptors of files under |dir| (files already unlinked included:
// the byte cache removes its names at once and keeps the descriptors).
int CountDescriptorsUnder(const std::string& dir) {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds)
    return -1;
  int count = 0;
  while (dirent* entry = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0)
      continue;
    target[n] = 0;
    if (strncmp(target, (dir + "/").c_str(), dir.size() + 1) == 0)
      ++count;
  }
  closedir(fds);
  return count;
}

// Checks |condition| every 20 ms until it holds or |timeout| passes; for
// teardown on threads that announce nothing.
bool Eventually(const std::function<bool()>& condition,
                base::TimeDelta timeout) {
  const base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
  while (!condition()) {
    if (base::TimeTicks::Now() >= deadline)
      return false;
    const timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

class LifecycleTest : public PluginTest {};

TEST_F(LifecycleTest, FiftyCyclesLeaveNoThreadDescriptorOrFileBehind) {
  // The plug-in's byte cache puts its files in the temporary directory:
  // a private one, set before the plug-in is loaded.
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const char* previous_tmpdir = getenv("TMPDIR");
  const std::string saved_tmpdir = previous_tmpdir ? previous_tmpdir : "";
  setenv("TMPDIR", temp.path().c_str(), 1);
  SetAudioOutput("null");

  // A thread started and joined first, so that a sanitizer's helper thread,
  // started with the first thread of the process, is in the baseline.
  std::thread([] {}).join();
  const int threads_before_load = CountThreads();
  const int descriptors_before_load = CountDescriptors();
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  const int threads_loaded = CountThreads();
  const int descriptors_loaded = CountDescriptors();

  enum class Phase {
    kCreated,      // destroyed right after NPP_New
    kLoading,      // destroyed right after Play
    kReady,        // destroyed once initialized (audio only)
    kPlaying,      // destroyed mid-play, painting
    kSharedFrames  // destroyed mid-play, in shared sections
  };
  const Phase kPhases[] = {Phase::kCreated, Phase::kLoading, Phase::kReady,
                           Phase::kPlaying, Phase::kSharedFrames};
  std::vector<host::MediaElement*> elements;
  int files_seen_while_playing = 0;
  int most_threads = 0;
  for (int cycle = 0; cycle < 50; ++cycle) {
    const Phase phase = kPhases[cycle % 5];
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const bool audio_only = phase == Phase::kReady;
    host::MediaElement* element = NewElement(
        audio_only ? "audio/mpeg" : "video/mp4",
        FileUrl(FixturePath(audio_only ? "tone.mp3" : "av.mp4")),
        phase == Phase::kSharedFrames ? host::SurfaceMode::kSharedSurfaces
                                      : host::SurfaceMode::kPaint);
    ASSERT_NE(element, nullptr);
    elements.push_back(element);
    if (phase != Phase::kCreated) {
      ASSERT_TRUE(element->SetWindow(320, 240));
      element->Play();
    }
    switch (phase) {
      case Phase::kCreated:
      case Phase::kLoading:
        break;
      case Phase::kReady:
        ASSERT_TRUE(element->WaitForInitialized(kTimeout));
        EXPECT_TRUE(element->stats().initialized_success);
        break;
      case Phase::kPlaying:
        ASSERT_TRUE(element->WaitUntil(
            [](const host::ElementStats& s) { return s.paints >= 3; },
            kTimeout));
        if (CountDescriptorsUnder(temp.path()) > 0)
          ++files_seen_while_playing;
        most_threads = std::max(most_threads, CountThreads());
        break;
      case Phase::kSharedFrames:
        ASSERT_TRUE(element->WaitForSharedFrames(3, kTimeout));
        break;
    }
    element->Destroy();
    EXPECT_TRUE(element->stats().destroyed);
    EXPECT_FALSE(element->live());
  }

  // Instances are deleted on the browser's second thread after
  // NPP_Destroy; let that finish.
  const bool settled = Eventually(
      [&] {
        return CountThreads() <= threads_loaded &&
               CountDescriptors() <= descriptors_loaded &&
               CountEntries(temp.path()) == 0 &&
               CountDescriptorsUnder(temp.path()) == 0;
      },
      base::TimeDelta::FromSeconds(30));
  int calls_after_destroy = 0;
  int dropped = 0;
  for (host::MediaElement* element : elements) {
    calls_after_destroy += element->stats().calls_after_destroy;
    dropped += element->stats().async_calls_dropped;
  }
  printf(
      "[ cycles   ] threads %d before load, %d loaded, up to %d playing, %d "
      "after; descriptors "
      "%d/%d/%d; %d temporary entries left, cache files open in %d of 10 "
      "plays; %d host "
      "calls after NPP_Destroy, %d queued async calls dropped\n",
      threads_before_load, threads_loaded, most_threads, CountThreads(),
      descriptors_before_load, descriptors_loaded, CountDescriptors(),
      CountEntries(temp.path()), files_seen_while_playing, calls_after_destroy,
      dropped);
  EXPECT_TRUE(settled);
  EXPECT_GT(most_threads, threads_loaded);
  EXPECT_LE(CountThreads(), threads_loaded);
  EXPECT_LE(CountDescriptors(), descriptors_loaded);
  EXPECT_EQ(CountEntries(temp.path()), 0);
  EXPECT_EQ(CountDescriptorsUnder(temp.path()), 0);
  EXPECT_GT(files_seen_while_playing, 0)
      << "the byte cache never showed up in TMPDIR, so its absence "
         "proves nothing";
  EXPECT_EQ(calls_after_destroy, 0);

  // And with the browser gone, the process is as it was before the load.
  browser_.reset();
  EXPECT_TRUE(Eventually(
      [&] {
        return CountThreads() <= threads_before_load &&
               CountDescriptors() <= descriptors_before_load;
      },
      base::TimeDelta::FromSeconds(30)))
      << "threads " << CountThreads() << " (" << threads_before_load
      << " before), descriptors " << CountDescriptors() << " ("
      << descriptors_before_load << " before)";

  if (saved_tmpdir.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", saved_tmpdir.c_str(), 1);
}

}  // namespace
}  // namespace e2e
