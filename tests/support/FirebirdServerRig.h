// Debian's Firebird server as its service runs it, for tests and benchmarks:
// as its own account (firebird) with nothing of the caller's environment, on
// a loopback port, with configuration, lock folder and security database of
// its own; it loads this build's module, whose session vexa_notify.conf names.
// The demo database lies in the rig's folder; a session folder shared with
// the server's group holds beaconhub, relaygate and a listener of table 1.
// Needs root and the package firebird3.0-server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/KWVReg.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramCopy.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestSession.h"

namespace vexa::test {

class FirebirdServerRig {
public:
  static constexpr const char* ServerProgram = "/usr/sbin/firebird";
  static constexpr const char* ServerFiles = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
  static constexpr const char* SecurityDb = "/var/lib/firebird/3.0/system/security3.fdb";

  // Why the server cannot run here; "" when it can.
  static std::string Unavailable() {
    if (geteuid() != 0 || getpwnam("firebird") == nullptr || access(ServerProgram, X_OK) != 0 ||
        access(SecurityDb, R_OK) != 0) {
      return std::string("the Firebird server needs root and Debian's firebird3.0-server (") +
             ServerProgram + ", its account firebird)";
    }
    return "";
  }

  ~FirebirdServerRig() {
    if (Server) Stop();
    Client.reset();
    Gateway.reset();
    Hub.reset();
    std::error_code ec;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
  }

  // The folder, configuration, security database and demo database with rows
  // seeded rows; "" on success, else what failed.
  std::string Prepare(int rows) {
    namespace fs = std::filesystem;
    const passwd* account = getpwnam("firebird");
    Uid = account->pw_uid;
    Gid = account->pw_gid;
    char pattern[] = "/tmp/vexa-fbserver-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "no temporary folder";
    Dir = pattern;
    chmod(Dir.c_str(), 0755);
    Port = FreeTcpPort();
    // As Debian lays it out: firebird.conf linked from the configuration
    // folder, where the module's file lies beside it.
    fs::create_directory(Dir + "/etc");
    fs::create_symlink("etc/firebird.conf", Dir + "/firebird.conf");
    Write(Dir + "/etc/firebird.conf", "RemoteServicePort = " + std::to_string(Port) +
                                          "\nRemoteBindAddress = 127.0.0.1\nServerMode = Super\n"
                                          "SecurityDatabase = " +
                                          Dir + "/security.fdb\n");
    Write(Dir + "/plugins.conf",
          "Plugin = UDR {\n\tModule = $(dir_plugins)/udr_engine\n\tConfig = UDR_config\n}\n"
          "Config = UDR_config {\n\tpath = " +
              BuildDir() + "/firebird/udr\n}\n");
    fs::create_symlink(std::string(ServerFiles) + "/firebird.msg", Dir + "/firebird.msg");
    fs::create_symlink(std::string(ServerFiles) + "/intl", Dir + "/intl");
    fs::create_directory(Dir + "/lock");
    // Its own SYSDBA password, set without a server (the setup's own lock folder).
    fs::copy_file(SecurityDb, Dir + "/security.fdb");
    ChildProcess isql("/usr/bin/isql-fb", {"-q", "-user", "SYSDBA", Dir + "/security.fdb"},
                      {"FIREBIRD=" + Dir, "FIREBIRD_LOCK=" + Dir + "/setup-lock"}, true);
    isql.WriteStdin(
        "CREATE OR ALTER USER SYSDBA PASSWORD 'quillfern' USING PLUGIN Srp;\nCOMMIT;\n");
    isql.CloseStdin();
    if (isql.Wait(std::chrono::seconds(60)) != std::optional<int>(0)) return "isql failed";
    DbPath = Dir + "/KWV_DEMO.GDB";
    UseEngineLockDir();
    if (std::string failed = BuildDemoDatabase(DbPath, rows); !failed.empty()) return failed;
    ChildProcess gfix("/usr/bin/gfix", {"-write", "async", DbPath}, {},
                      true);  // no disk waits per commit
    if (gfix.Wait(std::chrono::seconds(60)) != std::optional<int>(0)) return "gfix failed";
    for (const auto& e : fs::recursive_directory_iterator(Dir)) lchown(e.path().c_str(), Uid, Gid);
    lchown(Dir.c_str(), Uid, Gid);
    // The session: the caller's account owns it, the server's group shares it.
    Shared = Dir + "/session";
    if (mkdir(Shared.c_str(), 0700) != 0 || chown(Shared.c_str(), 0, Gid) != 0 ||
        chmod(Shared.c_str(), 03770) != 0) {
      return "cannot make the shared session";
    }
    UseSession(Shared);
    return "";
  }

  void UseSession(const std::string& dir) {
    Write(Dir + "/etc/vexa_notify.conf", "SessionDir = " + dir + "\n");
  }

  // As the service starts it: as firebird, with an empty environment (or
  // with a session named there, as operators once had to). False when it
  // does not listen within 30 s.
  bool Start(const std::string& session = "") {
    std::vector<std::string> args{"--reuid=firebird",
                                  "--regid=firebird",
                                  "--init-groups",
                                  "/usr/bin/env",
                                  "-i",
                                  "FIREBIRD=" + Dir,
                                  "FIREBIRD_LOCK=" + Dir + "/lock"};
    if (!session.empty()) args.push_back("VEXA_SESSION_DIR=" + session);
    args.push_back(ServerProgram);
    Server =
        std::make_unique<ChildProcess>("/usr/bin/setpriv", args, std::vector<std::string>{}, true);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < end;) {
      if (LoopbackConnects(Port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // As the service stops it (start-stop-daemon --retry 15): SIGTERM to its
  // PID, and SIGKILL when it has not ended 15 s later (now and then the
  // server misses a SIGTERM that comes soon after its last detach). False
  // when it did not end.
  bool Stop() {
    Server->Signal(SIGTERM);
    if (!Server->Wait(std::chrono::seconds(15))) Server->Signal(SIGKILL);
    const bool ended = Server->Wait(std::chrono::seconds(15)).has_value();
    Server.reset();
    return ended;
  }

  std::string Remote() const { return "inet://127.0.0.1:" + std::to_string(Port) + "/" + DbPath; }

  // beaconhub, relaygate and a listener of table 1 in the shared session; ""
  // once the listener's subscription is confirmed, else what failed.
  std::string StartChain() {
    using std::chrono::seconds;
    const std::vector<std::string> env{"VEXA_SESSION_DIR=" + Shared};
    const std::string programs = Dir + "/programs";
    const int hubPort = FreeTcpPort();
    const ProgramCopy hub("beaconhub", programs,
                          "[Server]\nAddress=127.0.0.1\nPort=" + std::to_string(hubPort) +
                              "\nMaxClients=0\n[Client]\nFlushInterval=20\n");
    const ProgramCopy relaygate("relaygate", programs,
                                "[Connection Polling]\nDuration=0\nInterval=1\n");
    WriteProviderSettings("DB", "127.0.0.1", std::to_string(hubPort));
    Hub = std::make_unique<ChildProcess>(hub.Path(), std::vector<std::string>{}, env);
    Gateway = std::make_unique<ChildProcess>(relaygate.Path(), std::vector<std::string>{"DB"}, env);
    if (!Gateway->WaitForLine("Connected to Notify Server", seconds(20))) return "no gateway";
    Client = std::make_unique<ChildProcess>(BinPath("notifylistener"),
                                            std::vector<std::string>{"DB", "1"}, env);
    if (!Client->WaitForLine("Subscribed to table 1 (1)", seconds(10))) return "no listener";
    if (!Gateway->WaitForLine("Subscription to table 1 confirmed", seconds(10)))
      return "no subscription";
    return "";
  }

  // The listener's next notification line; "" when none came within timeout.
  std::string NextNotification(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    for (;;) {
      auto line = Client->ReadLine(timeout);
      if (!line) return "";
      if (line->rfind("Notification ", 0) == 0) return *line;
    }
  }

  uid_t Uid = 0;
  gid_t Gid = 0;
  std::string Dir, DbPath, Shared;
  int Port = 0;
  std::unique_ptr<ChildProcess> Server, Hub, Gateway, Client;

  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  }

private:

  static bool LoopbackConnects(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }
};

}  // namespace vexa::test
