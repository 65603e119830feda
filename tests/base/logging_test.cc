/*
 * Checks the process-wide log by writing through its macros and then reading back the file or the
 * stored failure text. The chosen level, the output path and the last failure reason are global
 * state, so the fixture resets them after a test. File contents are compared once DisableLogging
 * has been called, and the thread test also waits for its task before that.
 */
#include "platform/base/logging.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/temp_dir.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"

namespace {

// A path that cannot be opened gives an empty string, so a log that was not created shows up as a
// failed search in the caller.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LoggingTest : public testing::Test {
 protected:
  // Runs even when an ASSERT leaves a test early, so a level or failure text cannot leak into the
  // next test.
  void TearDown() override {
    base::DisableLogging();
    base::ClearLastFailureReason();
  }
};

TEST_F(LoggingTest, LevelsAboveTheChosenOneAreNotWritten) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string path = dir.path() + "/log.txt";
  base::SetLogging(base::LogLevel::kWarning, path);
  EXPECT_TRUE(base::ShouldLog(base::LogLevel::kWarning));
  EXPECT_FALSE(base::ShouldLog(base::LogLevel::kInfo));
  NPM_LOG(kWarning, "disk %s", "slow");
  NPM_LOG(kDebug, "not written %d", 1);
  NPM_LOG_ERROR("open failed hr=0x%08x", 0x80004005u);
  base::DisableLogging();

  const std::string text = ReadAll(path);
  EXPECT_NE(text.find("WARNING logging_test.cc:"), std::string::npos) << text;
  EXPECT_NE(text.find("disk slow"), std::string::npos);
  EXPECT_NE(text.find("ERROR"), std::string::npos);
  EXPECT_NE(text.find("open failed hr=0x80004005"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
}

TEST_F(LoggingTest, LinesNameTheThread) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string path = dir.path() + "/log.txt";
  base::SetLogging(base::LogLevel::kDebug, path);
  base::Thread thread("Logging test thread");
  ASSERT_TRUE(thread.Start());
  base::WaitableEvent done;
  thread.task_runner()->PostTask(FROM_HERE_WITH_LABEL("LoggingTest"), [&done] {
    NPM_LOG(kDebug, "from the thread");
    done.Signal();
  });
  // The task holds a reference to done on this stack, and its line must be written before logging
  // is turned off.
  done.Wait();
  thread.Stop();
  base::DisableLogging();
  EXPECT_NE(ReadAll(path).find("[Logging test thread] DEBUG"),
            std::string::npos)
      << ReadAll(path);
}

TEST_F(LoggingTest, ErrorsAreKeptAsTheLastFailureWhileTheLogIsOff) {
  base::DisableLogging();
  EXPECT_FALSE(base::ShouldLog(base::LogLevel::kError));
  EXPECT_EQ(base::LastFailureReason(), "");
  NPM_LOG_ERROR("first %d", 1);
  // The newer error replaces "first 1", and %08x prints lower-case digits, hence 0xc00d36b2 below.
  NPM_LOG_ERROR("BuildPipeline: no topology (hr=0x%08x)", 0xC00D36B2u);
  NPM_LOG(kWarning, "a warning is not a failure");
  EXPECT_EQ(base::LastFailureReason(),
            "BuildPipeline: no topology (hr=0xc00d36b2)");
  base::ClearLastFailureReason();
  EXPECT_EQ(base::LastFailureReason(), "");
}

TEST_F(LoggingTest, LongMessagesAreCutNotOverrun) {
  NPM_LOG_ERROR("%s", std::string(5000, 'x').c_str());
  const std::string reason = base::LastFailureReason();
  // Loose bounds leave the exact buffer size open: 5000 characters must be shortened, yet over 500
  // must survive.
  EXPECT_GT(reason.size(), 500u);
  EXPECT_LT(reason.size(), 5000u);
}

}  // namespace
