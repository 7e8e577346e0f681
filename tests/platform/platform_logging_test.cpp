/*
 * Checks what loggers write to standard error and which messages they drop. A test configures the
 * root logger or a named one, logs while a StderrCapture is running, stops the capture and then
 * compares the collected text. Loggers and their handlers are shared by the whole process, so the
 * fixture resets them around each test to keep levels and handlers from leaking into the next one.
 * The later cases cover control characters inside a message and many threads writing at once.
 */
#include "platform/logging.h"

#include "platform/errors.h"
#include "tests/support/stderr_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

namespace zorvex::logging {
namespace {

using ::testing::ElementsAre;
using zorvex::testing::StderrCapture;

// The placeholders take the level name, the logger name and the message. Info "Checking" on
// vod.scheduler becomes "[AUTO-SCHEDULE] INFO:vod.scheduler: Checking", with a space before the
// message that the root format does not have.
constexpr const char* kSchedulerFormat = "[AUTO-SCHEDULE] %(levelname)s:%(name)s: %(message)s";

class LoggingTest : public ::testing::Test {
 protected:
  // Resetting before as well as after means a test does not depend on what ran earlier in the same
  // process.
  void SetUp() override { reset_for_tests(); }
  void TearDown() override { reset_for_tests(); }
};

TEST_F(LoggingTest, RootLineFormatAndDefaultLevel) {
  StderrCapture capture;
  basic_config();
  EXPECT_EQ(root().name(), "root");
  EXPECT_EQ(root().level(), Level::Warning);
  // Info lies below the default Warning, so this line must be absent from the result; the same
  // call passes once the level is lowered.
  root().info("dropped");
  root().warning("kept");
  root().set_level(Level::Info);
  root().info("message");
  root().error("failed: 42");
  capture.stop();
  EXPECT_THAT(capture.lines(), ElementsAre("WARNING:root:kept", "INFO:root:message", "ERROR:root:failed: 42"));
}

TEST_F(LoggingTest, BasicConfigAddsOneHandlerOnly) {
  EXPECT_FALSE(root().has_handlers());
  basic_config();
  basic_config();
  EXPECT_EQ(root().handler_count(), 1u);

  // Without this reset the handler from the two calls above would still be there, and the eight
  // threads would not compete to add the first one.
  reset_for_tests();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { basic_config(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(root().handler_count(), 1u);
}

TEST_F(LoggingTest, NamedLoggerWithTwoHandlersAndNoPropagation) {
  basic_config();
  root().set_level(Level::Info);
  Logger& logger = get_logger("vod.scheduler");
  EXPECT_EQ(&logger, &get_logger("vod.scheduler"));
  EXPECT_EQ(&get_logger("root"), &root());
  // Two constructions of a job each add a handler.
  for (int i = 0; i < 2; ++i) {
    // add_handler does not merge equal handlers, unlike basic_config, so two rounds leave two of
    // them and one message comes out twice. Turning propagation off keeps the root handler from
    // adding a third line.
    logger.set_level(Level::Info);
    logger.add_handler(stderr_handler(kSchedulerFormat));
    logger.set_propagate(false);
  }
  StderrCapture capture;
  logger.info("Checking");
  capture.stop();
  EXPECT_THAT(capture.lines(), ElementsAre("[AUTO-SCHEDULE] INFO:vod.scheduler: Checking",
                                           "[AUTO-SCHEDULE] INFO:vod.scheduler: Checking"));
}

TEST_F(LoggingTest, PropagationIgnoresTheRootLevel) {
  basic_config();  // root stays at WARNING
  Logger& logger = get_logger("VerifyUnavailableVods");
  logger.set_level(Level::Info);
  logger.add_handler(stderr_handler("[REMOVE-UNAVAILABLE] %(levelname)s:%(name)s: %(message)s"));
  StderrCapture capture;
  // The logger's own level admits the message. The root handler then writes it too, in the root
  // format, although the root's Warning level would reject an Info message logged on the root
  // itself.
  logger.info("pass");
  capture.stop();
  EXPECT_THAT(capture.lines(), ElementsAre("[REMOVE-UNAVAILABLE] INFO:VerifyUnavailableVods: pass",
                                           "INFO:VerifyUnavailableVods:pass"));
}

TEST_F(LoggingTest, UnsetLevelFollowsTheRoot) {
  Logger& logger = get_logger("plain");
  logger.add_handler(stderr_handler(kRootFormat));
  logger.set_propagate(false);
  // An unset level is resolved when it is asked for, not when the logger is created, so changing
  // the root between the two info calls changes the outcome of the second.
  EXPECT_EQ(logger.level(), Level::NotSet);
  EXPECT_EQ(logger.effective_level(), Level::Warning);
  StderrCapture capture;
  logger.info("dropped");
  root().set_level(Level::Info);
  EXPECT_EQ(logger.effective_level(), Level::Info);
  logger.info("kept");
  capture.stop();
  EXPECT_THAT(capture.lines(), ElementsAre("INFO:plain:kept"));
}

TEST_F(LoggingTest, ErrorWithTraceWritesTheTraceOnTheFollowingLines) {
  basic_config();
  ValueError error("bad id");
  error.add_frame("in _thread_task");
  StderrCapture capture;
  root().error_with_trace("Error while verifying", error);
  capture.stop();
  EXPECT_EQ(capture.text(), "ERROR:root:Error while verifying\n" + format_trace(error) + "\n");
  // More than two lines rules out a trace that came out empty or was folded into a single line.
  EXPECT_GT(capture.lines().size(), 2u);
}

TEST_F(LoggingTest, ControlCharactersInAMessageCannotStartAnotherLine) {
  struct Case {
    const char* name;
    std::string message;
    std::string line;
  };
  // The explicit length 4 keeps the zero byte, where a plain C string would end. The last row
  // shows that tabs, UTF-8 bytes and a backslash already in the text are left as they are.
  const Case cases[] = {
      {"line feed forging a line",
       "Clean-up failed: gone\nINFO:root:Automatic schedule all has been finished sucessfully.",
       "ERROR:root:Clean-up failed: gone\\nINFO:root:Automatic schedule all has been finished sucessfully."},
      {"carriage return", "a\r\nb", "ERROR:root:a\\r\\nb"},
      {"escape sequence", "\x1b[2Kred", "ERROR:root:\\x1b[2Kred"},
      {"other controls", std::string("\x01\x1f\0z", 4), "ERROR:root:\\x01\\x1f\\x00z"},
      {"tab and text stay", "a\tb \xC3\xA9 \\n", "ERROR:root:a\tb \xC3\xA9 \\n"},
  };
  basic_config();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StderrCapture capture;
    root().error(c.message);
    capture.stop();
    // Comparing the whole text, not the split lines, proves that the only line feed is the one
    // ending the message.
    EXPECT_EQ(capture.text(), c.line + "\n");
  }
  // The message's line is escaped; the trace after it keeps its own lines.
  ValueError error("bad id");
  error.add_frame("in _thread_task");
  StderrCapture capture;
  root().error_with_trace("Error while verifying\nINFO:root:orchestrator starting", error);
  capture.stop();
  EXPECT_EQ(capture.text(),
            "ERROR:root:Error while verifying\\nINFO:root:orchestrator starting\n" + format_trace(error) + "\n");
}

TEST_F(LoggingTest, WholeLinesFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  basic_config();
  root().set_level(Level::Info);
  // Long enough that a torn write would show.
  const std::string filler(3000, 'x');
  StderrCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop variable changes, while the filler can be
    // shared by reference because the threads are joined before it goes out of scope.
    threads.emplace_back([t, &filler] {
      for (int i = 0; i < kLines; ++i) root().info("t" + std::to_string(t) + " " + std::to_string(i) + " " + filler);
    });
  }
  for (auto& t : threads) t.join();
  capture.stop();

  const std::regex head("INFO:root:t[0-7] [0-9]+ ");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& line : lines) {
    // Splits off the last 3000 characters. "INFO:root:t3 17 " has 16 characters, so that line is
    // 3016 long and is cut at 16. For a line shorter than the filler the minimum makes the cut 0,
    // which avoids unsigned wrap-around and leaves an empty head that fails the match.
    const auto cut = line.size() - std::min(line.size(), filler.size());
    ASSERT_TRUE(std::regex_match(line.substr(0, cut), head) && line.substr(cut) == filler) << line.substr(0, 80);
  }
}

}  // namespace
}  // namespace zorvex::logging
