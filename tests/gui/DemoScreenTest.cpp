// labels: e2e
// timeout: 300
// The demo command run on a display where another churnmill is already open,
// as a user with two copies on one desktop runs it: the demo names the display
// it runs on, sets its own churnmill's rate by keys and starts it, and passes;
// the other churnmill keeps its rate of 1, its idle button and its empty log;
// each program's lines are kept in the run folder. A Ctrl-C while the rate is
// typed leaves churnmill unstarted and nothing committed.
#include <gtest/gtest.h>

#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/gui/ProgramScreen.h"
#include "tests/gui/XvfbServer.h"
#include "tests/support/Files.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TestDatabase.h"

namespace vexa {
namespace {

using test::Box;
using test::ChildProcess;
using test::Shot;

// The demo command, started; Run reads its lines until it ends, interrupting
// it at the first line that holds interruptAt (when given).
struct Demo {
  explicit Demo(const std::vector<std::string>& args)
      : Process("/bin/bash", Args(args), {"VEXA_BUILD_DIR=" + test::BuildDir()}, true) {}
  static std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), VEXA_SOURCE_DIR "/scripts/demo.sh");
    return args;
  }
  std::optional<int> Run(const std::string& interruptAt = "") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (auto line = Process.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now()))) {
      if (!interruptAt.empty() && line->find(interruptAt) != std::string::npos)
        Process.Signal(SIGINT);
    }
    const auto status = Process.Wait(std::chrono::seconds(10));
    for (const std::string& l : Process.Lines()) Out += l + "\n";
    return status;
  }
  // A file of the run folder the summary names.
  std::string RunFile(const std::string& name) const {
    const size_t at = Out.find("  logs:");
    if (at == std::string::npos) return "";
    const size_t from = Out.find('/', at), end = Out.find('\n', at);
    return test::ReadFile(Out.substr(from, end - from) + "/" + name);
  }
  ChildProcess Process;
  std::string Out;
};

TEST(DemoScreen, DrivesOnlyItsOwnChurnmillBesideAnotherOne) {
  // The demo's isql cannot load a database module built with the sanitizer,
  // and the demo would reconfigure this build as its own.
  if (test::kAddressSanitizer) GTEST_SKIP() << "the demo runs from a build without the sanitizer";
  test::TestSession session;
  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Running());
  test::Screen screen;
  ChildProcess other(test::BinPath("churnmill"), {});
  Window win = 0;
  ASSERT_NE(win = screen.WaitForTop("VEXA Churnmill"), 0u);
  // Untouched: the rate as it starts, "Start Shaking" never pressed (no line in the log).
  const auto face = plat::GetSysColor(plat::COLOR_BTNFACE), black = plat::RGB(0, 0, 0);
  const auto untouched = [&](const Shot& s) {
    return test::EditShows(s, Box{394, 9, 427, 30}, "1") &&
           test::FindText(s, Box{8, 8, 105, 33},
                          test::RenderText("Start Shaking", face, black, test::ControlFont())) &&
           test::InkOf(s, Box{2, 66, s.W - 20, s.H - 2}).empty();
  };
  ASSERT_TRUE(screen.WaitForShot(win, untouched));

  Demo demo({"3", "--tps", "12"});
  EXPECT_EQ(demo.Run(), 0) << demo.Out;
  const std::string& out = demo.Out;
  EXPECT_NE(out.find("[demo] running on display " + xvfb.Name() + "\n"), std::string::npos) << out;
  EXPECT_NE(
      out.find("[demo] setting churnmill's target rate to 12: Page Up 1 times and Up 1 times"),
      std::string::npos)
      << out;
  // The programs' lines are kept in the run folder, though their windows show them too.
  EXPECT_NE(demo.RunFile("beaconhub.log").find("Listening for clients on adapter 127.0.0.1"),
            std::string::npos);
  EXPECT_NE(demo.RunFile("relaygate.log").find("Sending current subscription list: 1"),
            std::string::npos);
  EXPECT_NE(demo.RunFile("churnmill.log").find("Opening database: "), std::string::npos);
  EXPECT_TRUE(screen.WaitForShot(win, untouched));
  EXPECT_TRUE(other.Running());

  // Ctrl-C while the rate is typed: churnmill was never started, so nothing
  // is pressed on the way out and nothing is committed.
  Demo stopped({"3", "--tps", "100"});
  EXPECT_EQ(stopped.Run("setting churnmill's target rate"), 130) << stopped.Out;
  EXPECT_NE(stopped.Out.find("  passes committed:        0\n"), std::string::npos) << stopped.Out;
  EXPECT_EQ(stopped.RunFile("churnmill.log").find("Opening database"), std::string::npos);
  EXPECT_TRUE(screen.WaitForShot(win, untouched));
}

}  // namespace
}  // namespace vexa
