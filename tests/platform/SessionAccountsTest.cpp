// labels: integration
// timeout: 120
// Two real accounts share one session, as the notify server's and the
// database server's do: they exchange messages and nothing else. What one
// plants in the session (a link to its own files, a file of its own, the
// default session of the other) is refused with a line by the other's
// programs, and what it names stays byte for byte and mode as it was; neither
// removes, replaces or takes the other's entries. Needs root: the accounts
// and their group are made for the test (unique names) and removed after.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/msg/Msg.h"
#include "platform/msg/MsgProcess.h"
#include "platform/msg/MsgSession.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MsgPeer.h"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Account {
  std::string Name;
  uid_t Uid = 0;
  gid_t Gid = 0;  // its primary group; the session's group is a further one
};

// Runs an account tool; tried again while another one holds the account files' lock.
bool Command(const std::vector<std::string>& args) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    ChildProcess p(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), {}, true);
    if (p.Wait(30s) == std::optional<int>(0)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class SessionAccounts : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0 || access("/usr/sbin/useradd", X_OK) != 0 ||
        access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "the two-account session test needs root, useradd and setpriv: not run here";
    }
    char suffix[9];
    snprintf(suffix, sizeof suffix, "%08x", std::random_device{}());
    Group = std::string("vxg") + suffix;
    ASSERT_TRUE(Command({"/usr/sbin/groupadd", Group}));
    GroupMade = true;
    Op = MakeAccount(std::string("vxo") + suffix);
    Db = MakeAccount(std::string("vxd") + suffix);
    ASSERT_NE(Db.Uid, 0u);
    GroupId = getgrnam(Group.c_str())->gr_gid;
    char pattern[] = "/tmp/vexa-accounts-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    chmod(Dir.c_str(), 0755);
    Shared = Dir + "/session";
    // Each account's own file, in a folder of its own that only it may enter.
    for (const Account* a : {&Op, &Db}) {
      const std::string own = Dir + "/" + a->Name;
      fs::create_directory(own);
      std::ofstream(own + "/own.dat") << "the " << a->Name << " account's own bytes\n";
      chown(own.c_str(), a->Uid, a->Gid);
      chmod(own.c_str(), 0700);
      chown((own + "/own.dat").c_str(), a->Uid, a->Gid);
      chmod((own + "/own.dat").c_str(), 0600);
    }
    MakeShared();
  }

  void TearDown() override {
    Peers.clear();
    std::error_code ec;
    if (!Dir.empty()) fs::remove_all(Dir, ec);
    for (const Account* a : {&Op, &Db}) {
      if (a->Name.empty()) continue;
      fs::remove_all("/tmp/vexa-" + std::to_string(a->Uid), ec);
      Command({"/usr/sbin/userdel", a->Name});
    }
    if (GroupMade) Command({"/usr/sbin/groupdel", Group});
  }

  Account MakeAccount(const std::string& name) {
    Account a;
    if (!Command({"/usr/sbin/useradd", "-M", "-N", "-G", Group, "-s", "/usr/sbin/nologin", name})) {
      ADD_FAILURE() << "useradd " << name;
      return a;
    }
    a.Name = name;
    const passwd* pw = getpwnam(name.c_str());
    a.Uid = pw->pw_uid;
    a.Gid = pw->pw_gid;
    return a;
  }

  // The session as the deployment makes it: the operator's, its group's, 3770.
  void MakeShared() {
    std::error_code ec;
    fs::remove_all(Shared, ec);
    ASSERT_EQ(mkdir(Shared.c_str(), 0700), 0);
    ASSERT_EQ(chown(Shared.c_str(), Op.Uid, GroupId), 0);
    ASSERT_EQ(chmod(Shared.c_str(), 03770), 0);
  }

  // What an account planted: made here by root and given to it (as it would
  // have made it itself in the group's folder).
  void Plant(const Account& planter, const std::string& path, const std::string& linkTo) {
    if (linkTo.empty()) {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
      ASSERT_EQ(chmod(path.c_str(), 03770), 0);
    } else {
      ASSERT_EQ(symlink(linkTo.c_str(), path.c_str()), 0);
    }
    ASSERT_EQ(lchown(path.c_str(), planter.Uid, GroupId), 0);
  }

  // Runs work in a forked child as the account, in the shared session (or
  // the default one when session is empty); answers the lines the session
  // code logged, then what work answered.
  std::string As(const Account& a, const std::function<std::string()>& work,
                 const std::string& session) {
    return ForkedChildsReport([&] {
      const gid_t groups[] = {GroupId};
      if (setgroups(1, groups) != 0 || setresgid(a.Gid, a.Gid, a.Gid) != 0 ||
          setresuid(a.Uid, a.Uid, a.Uid) != 0) {
        return std::string("cannot become ") + a.Name;
      }
      unsetenv("XDG_RUNTIME_DIR");
      unsetenv("VEXA_SESSION_DIR");
      plat::UseSessionDir(session);
      plat::ResetSessionDirForTesting();
      auto said = std::make_shared<std::string>();
      plat::SetSessionLog([said](const std::string& text) { *said += text + "\n"; });
      const std::string answer = work();
      return *said + answer;
    });
  }

  // The peer program run as the account: a copy the accounts may reach (the
  // build tree may lie in a folder only root can enter).
  std::vector<std::string> AsAccount(const Account& a) const {
    return {"/usr/bin/setpriv", "--reuid=" + a.Name, "--regid=" + std::to_string(a.Gid),
            "--init-groups",
            fs::exists(Dir + "/bin/MsgPeer") ? Dir + "/bin/MsgPeer"
                                             : CopyProgram("MsgPeer", Dir + "/bin")};
  }

  std::string Group;
  gid_t GroupId = 0;
  bool GroupMade = false;
  Account Op, Db;
  std::string Dir, Shared;
  std::vector<Peer> Peers;
};

std::string Allocated() {
  auto& s = plat::msgimpl::Proc().CurrentSession();
  return "id " + std::string(plat::msgimpl::AllocId(s) != 0 ? "given" : "refused");
}

// Every kind of session file or folder, planted by one account as a link to
// its own file (or folder): the other's programs refuse it with a line and
// leave the file as it was; the planter's own programs still work there.
TEST_F(SessionAccounts, APlantedLinkIsRefusedAndWhatItNamesStaysAsItWas) {
  struct Case {
    std::string Name;  // below the session
    std::string Dir;   // a folder made first by the planter ("" for none)
    std::function<std::string()> Use;
    std::string Answer;
  };
  const std::vector<Case> cases{
      {"msg/counter", "msg", Allocated, "id refused"},
      {"msg", "", Allocated, "id refused"},
      {"atoms", "", [] { return std::to_string(plat::RegisterWindowMessage("Planted")); }, "0"},
      {"k/guard", "k", [] { return std::to_string(plat::CreateMutex("Planted", false)); }, "0"},
      {"k/m.Planted.own", "k", [] { return std::to_string(plat::CreateMutex("Planted", false)); },
       "0"},
      {"k/e.Planted.state", "k",
       [] { return std::to_string(plat::CreateEvent("Planted", true, false)); }, "0"},
      {"k", "", [] { return std::to_string(plat::CreateEvent("Planted", true, false)); }, "0"},
  };
  for (const auto& [planter, user] : {std::pair{&Db, &Op}, std::pair{&Op, &Db}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(planter->Name + " plants " + c.Name);
      MakeShared();
      const std::string own = Dir + "/" + user->Name;
      const std::string target = c.Name == "msg" || c.Name == "k" ? own : own + "/own.dat";
      const std::string bytes = Slurp(own + "/own.dat");
      if (!c.Dir.empty()) Plant(*planter, Shared + "/" + c.Dir, "");
      Plant(*planter, Shared + "/" + c.Name, target);
      const std::string kind = c.Name == "msg" || c.Name == "k" ? "folder " : "file ";
      EXPECT_EQ(As(*user, c.Use, Shared), "session " + kind + Shared + "/" + c.Name +
                                              " is a symbolic link; refusing it\n" + c.Answer);
      EXPECT_EQ(Slurp(own + "/own.dat"), bytes);
      EXPECT_EQ(ModeOf(own + "/own.dat"), S_IFREG | 0600);
      EXPECT_EQ(ModeOf(own), S_IFDIR | 0700);
      EXPECT_EQ(std::distance(fs::directory_iterator(own), fs::directory_iterator()), 1);
    }
  }
  // A file the planter made as its own, outside the session's group, is refused too.
  MakeShared();
  const std::string atoms = Shared + "/atoms";
  std::ofstream(atoms) << "planted";
  ASSERT_EQ(chown(atoms.c_str(), Db.Uid, Db.Gid), 0);
  ASSERT_EQ(chmod(atoms.c_str(), 0666), 0);
  EXPECT_EQ(As(
                Op, [] { return std::to_string(plat::RegisterWindowMessage("Planted")); }, Shared),
            "session file " + atoms + " belongs to another account (uid " + std::to_string(Db.Uid) +
                ", gid " + std::to_string(Db.Gid) + "); refusing it\n0");
  EXPECT_EQ(Slurp(atoms), "planted");
  EXPECT_EQ(ModeOf(atoms), S_IFREG | 0666);
}

// The operator's programs run; the server's account then sets the id counter
// back and tries to remove and replace every file of theirs. It can do
// neither, the ids it is given are never theirs, and the two accounts'
// programs still exchange messages both ways.
TEST_F(SessionAccounts, NoAccountRemovesReplacesOrTakesTheOthersEntries) {
  Peers.push_back(StartPeer({"VEXA_SESSION_DIR=" + Shared}, AsAccount(Op)));
  ASSERT_NE(Peers[0].top, 0u);
  std::vector<std::pair<std::string, std::string>> before;  // name, link text
  for (const auto& e : fs::directory_iterator(Shared + "/msg")) {
    std::error_code ec;
    before.emplace_back(e.path().filename(),
                        fs::is_symlink(e.symlink_status()) ? fs::read_symlink(e.path(), ec) : "");
  }
  const std::string report = As(
      Db,
      [&] {
        std::string out;
        {
          std::ofstream counter(Shared + "/msg/counter", std::ios::binary | std::ios::in);
          const uint32_t back = 0x10000;
          counter.write(reinterpret_cast<const char*>(&back), sizeof back);
        }
        const std::string msg = Shared + "/msg/";
        std::ofstream(msg + "mine") << "x";
        for (const auto& [name, link] : before) {
          if (name == "counter") continue;
          if (unlink((msg + name).c_str()) == 0) out += "removed " + name + "\n";
          if (rename((msg + "mine").c_str(), (msg + name).c_str()) == 0)
            out += "replaced " + name + "\n";
        }
        auto& s = plat::msgimpl::Proc().CurrentSession();
        for (int i = 0; i < 4; ++i) {
          const plat::HWND h = plat::msgimpl::AllocWindowId(s);
          if (h == Peers[0].top || h == Peers[0].child || h == 0) out += "took " + Hex(h) + "\n";
        }
        return out;
      },
      Shared);
  EXPECT_EQ(report, "");
  for (const auto& [name, link] : before) {
    std::error_code ec;
    const std::string path = Shared + "/msg/" + name;
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(path)) ? fs::read_symlink(path, ec).string() : "",
              link)
        << name;
  }
  Peers.push_back(StartPeer({"VEXA_SESSION_DIR=" + Shared}, AsAccount(Db)));
  ASSERT_NE(Peers[1].top, 0u);
  for (auto [from, to] : {std::pair{0, 1}, std::pair{1, 0}}) {
    Peers[from].proc->WriteStdin("send " + Hex(Peers[to].top) + " 1024 3 4\n");
    EXPECT_TRUE(Peers[from].proc->WaitForLine("RESULT 304 1", 10s)) << from << " to " << to;
  }

  // A window of the server's account whose queue socket is a link to a
  // socket only the operator may reach: a post to it never connects there.
  const int own = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string ownPath = Dir + "/" + Op.Name + "/own.sock";
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", ownPath.c_str());
  ASSERT_EQ(bind(own, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(own, 4), 0);
  ASSERT_EQ(chown(ownPath.c_str(), Op.Uid, Op.Gid), 0);
  std::error_code ec;
  std::string entry = fs::read_symlink(Shared + "/msg/w" + plat::msgimpl::Hex8(Peers[1].top), ec);
  entry = entry.substr(0, 9) + "7FFF0000" + entry.substr(17);  // its process, another queue
  Plant(Db, Shared + "/msg/w7FFF0000", entry);
  Plant(Db, Shared + "/msg/q7FFF0000", ownPath);
  EXPECT_EQ(
      As(
          Op, [] { return std::to_string(plat::PostMessage(0x7FFF0000, 1024, 1, 2)); }, Shared),
      "session file " + Shared + "/msg/q7FFF0000 is a symbolic link; refusing it\n0");
  EXPECT_LT(accept(own, nullptr, nullptr), 0);
  close(own);
}

// Session folders the operator's programs refuse: its default one made by the
// server's account, one reached through a linked folder above it, a named one
// that is missing (never made), one others may write and a shared one
// without the sticky bit.
TEST_F(SessionAccounts, SessionFoldersThatAreRefused) {
  const std::string fallback = "/tmp/vexa-" + std::to_string(Op.Uid);
  ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
  ASSERT_EQ(chown(fallback.c_str(), Db.Uid, GroupId), 0);
  ASSERT_EQ(chmod(fallback.c_str(), 03770), 0);
  ASSERT_EQ(symlink(Dir.c_str(), (Dir + "/link").c_str()), 0);
  const std::string open = Dir + "/open";
  Plant(Db, open, "");
  ASSERT_EQ(chmod(open.c_str(), 03777), 0);
  const std::string plain = Dir + "/plain";
  Plant(Op, plain, "");
  ASSERT_EQ(chmod(plain.c_str(), 02770), 0);
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", fallback + " is owned by another user (uid " + std::to_string(Db.Uid) + ")"},
      {Dir + "/link/session",
       Dir + "/link/session is reached through a symbolic link (its real path is " + Shared + ")"},
      {Dir + "/missing", Dir + "/missing does not exist"},
      {open, open + " may be written by others (mode 3777)"},
      {plain, plain + " is shared with its group without the sticky bit (mode 2770), so members "
                      "could remove each other's files"},
  };
  for (const auto& [named, problem] : cases) {
    EXPECT_EQ(As(
                  Op, [] { return plat::SessionDirRefusal() + "\n" + Allocated(); }, named),
              "session directory " + problem + "; refusing to use it\nid refused");
  }
  EXPECT_FALSE(fs::exists(Dir + "/missing"));
  for (const std::string& d : {fallback, open, plain}) EXPECT_TRUE(fs::is_empty(d)) << d;
}

}  // namespace
}  // namespace vexa::test
