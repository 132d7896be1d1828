// The UDR module of the demo database (external engine "udr", module name
// "vexa_notify"). The last commit trigger calls it:
//
//   report_commit (TRANSID)  the committing transaction's rows of VEXA_PENDING,
//                            in order, go to the notify server through
//                            TDbNotifier once the engine has committed them
//
// It never fails the commit: what keeps it from reporting goes to the
// database server's log (once), and the commit goes on.
//
// The session it reports in: "SessionDir = <folder>" in vexa_notify.conf in
// the database server's configuration folder (beside firebird.conf:
// /etc/firebird/3.0, or what FIREBIRD names), which a service restart keeps;
// without it, the session of the environment, as for the programs.
#define FB_UDR_STATUS_TYPE ::Firebird::ThrowStatusWrapper
#include <firebird/UdrCppEngine.h>

#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "dbside/CommitFollower.h"
#include "dbside/DbNotifier.h"
#include "platform/kernel/Kernel.h"

// The client library's writer of the database server's log (exported, not
// declared in its headers).
extern "C" void gds__log(const char* text, ...);

namespace {

// What keeps the module from reporting goes to the database server's log,
// where its operator looks (the server's standard error goes nowhere).
const bool gLogToServer = [] {
  vexa::TDbNotifier::SetLog(
      [](const std::string& text) { gds__log("vexa_notify: %s", text.c_str()); });
  // And so does what the session code refuses (a file another account planted).
  plat::SetSessionLog([](const std::string& text) { vexa::TDbNotifier::Log(text); });
  return true;
}();

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The configuration folder: where firebird.conf really lies (Debian links it
// from /etc/firebird/3.0 into the server's own folder).
std::string ConfigurationFolder(Firebird::IMaster* master) {
  const char* dir = master->getConfigManager()->getDirectory(Firebird::IConfigManager::DIR_CONF);
  if (dir == nullptr) return "";
  char resolved[PATH_MAX];
  if (realpath((std::string(dir) + "/firebird.conf").c_str(), resolved) == nullptr) return dir;
  std::string file(resolved);
  return file.substr(0, file.rfind('/'));
}

// Reads "SessionDir = <folder>" from the configuration file; lines of "#"
// comments and blanks are skipped, anything else is named in the log. Without
// the file a server reports in the session of its environment, which a
// service's is not: the log says so.
void ConfigureSession(Firebird::IMaster* master) {
  const std::string path = ConfigurationFolder(master) + "/vexa_notify.conf";
  std::ifstream in(path);
  if (!in) {
    const char* env = getenv("VEXA_SESSION_DIR");
    if (env == nullptr || *env == '\0') {
      vexa::TDbNotifier::Log("no " + path +
                             ": reporting in the session of this process's environment");
    }
    return;
  }
  // A file that is not this one at all (binary, another program's) is named
  // once, by its first line not understood, rather than line by line.
  std::string line;
  int first = 0;
  int others = 0;
  for (int number = 1; number <= 1000 && std::getline(in, line); ++number) {
    line = Trimmed(line.substr(0, 4096));
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq != std::string::npos && Trimmed(line.substr(0, eq)) == "SessionDir" &&
        !Trimmed(line.substr(eq + 1)).empty()) {
      plat::UseSessionDir(Trimmed(line.substr(eq + 1)));
    } else if (first == 0) {
      first = number;
    } else {
      ++others;
    }
  }
  if (first != 0) {
    vexa::TDbNotifier::Log(
        path + " line " + std::to_string(first) + ": expected \"SessionDir = <folder>\"; ignored" +
        (others == 0 ? "" : " (and " + std::to_string(others) + " more lines not understood)"));
  }
}

vexa::TDbNotifier& Notifier(Firebird::IMaster* master) {
  static const bool configured = (ConfigureSession(master), true);
  (void)configured;
  return vexa::TDbNotifier::Instance();
}

}  // namespace

FB_UDR_BEGIN_PROCEDURE(report_commit)
FB_UDR_MESSAGE(InMessage, (FB_BIGINT, transId));
FB_UDR_EXECUTE_PROCEDURE {
  (void)status;
  (void)out;
  if (in->transIdNull) return;
  Firebird::IMaster* master = procedure->master;
  Notifier(master);  // what keeps it from reporting is in the log by the commit's end
  vexa::FollowCommit(master, context->getDatabaseName(), in->transId,
                     [master](const std::vector<vexa::TDbChange>& changes) {
                       Notifier(master).ReportCommit(changes);
                     });
  }

  FB_UDR_FETCH_PROCEDURE {
    (void)status;
    return false;
  }
FB_UDR_END_PROCEDURE

FB_UDR_IMPLEMENT_ENTRY_POINT
