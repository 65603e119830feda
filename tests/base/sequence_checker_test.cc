/*
 * Checks that a sequence checker binds to the first thread that asks and refuses others until it
 * is detached, both by direct calls and through the macros. The fixture installs a handler that
 * records macro failures in globals. Helper threads are joined before the main thread reads what
 * they wrote, which is what makes the plain globals and locals usable here.
 */
#include "platform/base/sequence_checker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

std::atomic<int> g_failures{0};
std::string g_last_name;

void CountFailure(const char*, int, const char* name) {
  ++g_failures;
  g_last_name = name;
}

class SequenceCheckerTest : public testing::Test {
 protected:
  void SetUp() override {
    g_failures = 0;
    base::SetSequenceCheckFailureHandlerForTesting(&CountFailure);
  }
  void TearDown() override {
    base::SetSequenceCheckFailureHandlerForTesting(nullptr);
  }
};

struct Owner {
  void Touch() { DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_); }
  void Detach() { DETACH_FROM_SEQUENCE(media_sequence_); }
  SEQUENCE_CHECKER(media_sequence_);
};

TEST_F(SequenceCheckerTest, BindsToTheFirstThreadAndRefusesOthers) {
  base::SequenceChecker checker;
  EXPECT_TRUE(checker.CalledOnValidSequence());
  EXPECT_TRUE(checker.CalledOnValidSequence());
  bool other = true;
  std::thread([&] { other = checker.CalledOnValidSequence(); }).join();
  EXPECT_FALSE(other);
  checker.DetachFromSequence();
  // Detaching leaves the checker unbound, so this new thread becomes the owner and the main thread
  // is then refused.
  std::thread([&] { other = checker.CalledOnValidSequence(); }).join();
  EXPECT_TRUE(other);
  EXPECT_FALSE(checker.CalledOnValidSequence());
}

#if defined(NPM_DCHECK_IS_ON)
TEST_F(SequenceCheckerTest, TheMacroReportsACallFromAnotherThread) {
  Owner owner;
  owner.Touch();
  EXPECT_EQ(0, g_failures.load());
  std::thread([&] { owner.Touch(); }).join();
  EXPECT_EQ(1, g_failures.load());
  EXPECT_EQ("media_sequence_", g_last_name);
  // After the detach the next thread binds afresh, so the count stays at 1.
  owner.Detach();
  std::thread([&] { owner.Touch(); }).join();
  EXPECT_EQ(1, g_failures.load());
}
#endif

}  // namespace
