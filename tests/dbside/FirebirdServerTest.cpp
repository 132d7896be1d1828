// labels: e2e
// timeout: 300
// The database side under Debian's Firebird server, as operators run it: the
// server runs as its own account (firebird) with nothing of our environment,
// on a loopback port, configuration, lock folder and security database of its
// own, and loads this build's module, whose session is named in the
// configuration folder (vexa_notify.conf). The session folder is shared with
// the server's group; beaconhub, relaygate and a listener run in it as this
// test's account. Needs root and the package firebird3.0-server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/FbClient.h"
#include "tests/support/FirebirdServerRig.h"
#include "tests/support/Sanitizers.h"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;

std::string Notification(char code, int32_t id) {
  return "Notification table=1 code=" + std::string(1, code) + " value=" + std::to_string(id);
}

class FirebirdServer : public ::testing::Test, public FirebirdServerRig {
protected:
  void SetUp() override {
    if (const std::string why = Unavailable(); !why.empty())
      GTEST_SKIP() << why << ": not run here";
    if (kAddressSanitizer)
      GTEST_SKIP() << "the server cannot load a module built with the sanitizer";
    ASSERT_EQ(Prepare(20), "");
  }

  void StartServer(const std::string& session = "") {
    ASSERT_TRUE(Start(session)) << "the Firebird server did not listen on port " << Port;
  }
  void StopServer() { EXPECT_TRUE(Stop()) << "the Firebird server did not end"; }
  void StartChain() { ASSERT_EQ(FirebirdServerRig::StartChain(), ""); }
  void TearDown() override {
    if (Server) StopServer();
    Client.reset();
    Gateway.reset();
    Hub.reset();
  }

  TestSession Session;
};

// A session the server may not use: its configuration names a folder that
// does not exist (after lines that are not its own), its environment one only
// root may enter. The module makes nothing, says so once in the server's log
// (and names the first line it did not understand), the server goes on and
// every statement succeeds.
TEST_F(FirebirdServer, ARefusedSessionLeavesTheServerRunningAndItsStatementsSucceeding) {
  const std::string closed = Dir + "/closed";
  const std::string missing = Dir + "/missing";
  ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
  Write(Dir + "/etc/vexa_notify.conf", std::string("\x7f"
                                                       "ELF\x02\x01\n\x01\n\x03\n") +
                                               "SessionDir = " + missing + "\n");
  struct stat st {};
  const bool serversLog = stat(FirebirdLog, &st) == 0 && st.st_uid == Uid;
  const long logStart = FirebirdLogSize();
  StartServer(closed);
  for (int i = 0; i < 3; ++i) {
    DbConnection db(Remote());
    db.Exec("UPDATE DEMOTABLE SET VOLUME = " + std::to_string(1000 * i) + " WHERE STOCKID = 4");
    db.Exec("DELETE FROM DEMOTABLE WHERE STOCKID = " + std::to_string(5 + i));
    EXPECT_EQ(db.Value("SELECT VOLUME FROM DEMOTABLE WHERE STOCKID = 4"), std::to_string(1000 * i));
    EXPECT_TRUE(Server->Running());
  }
  EXPECT_EQ(DbConnection(Remote()).Value("SELECT COUNT(*) FROM DEMOTABLE"), "17");
  EXPECT_FALSE(std::filesystem::exists(missing));
  // Once, where the server's operator looks (when the log is the server's).
  if (!serversLog) {
    std::cout << "note: " << FirebirdLog
              << " is not the server's to write; the module's line is not checked\n";
    return;
  }
  EXPECT_EQ(FirebirdLogLines(logStart, "vexa_notify: session directory " + missing +
                                           " does not exist; refusing to use it"),
            1);
  EXPECT_EQ(FirebirdLogLines(logStart, "vexa_notify: " + Dir + "/etc/vexa_notify.conf line"), 1);
  EXPECT_EQ(FirebirdLogLines(logStart,
                             "vexa_notify.conf line 1: expected \"SessionDir = "
                             "<folder>\"; ignored (and 2 more lines not understood)"),
            1);
}

// Two connections, one bracketing its statements with the procedures and one
// not, 1,000 commits each, some of each rolled back; then another
// connection's change rolled back while a bracketed one commits; then the
// server restarted as the service does. The listener gets every committed
// change once, in commit order, and no rolled-back one.
TEST_F(FirebirdServer, EveryCommitArrivesOnceInOrderRollbacksNeverAndARestartKeepsTheChain) {
  StartServer();
  StartChain();
  DbConnection bracketed(Remote()), plain(Remote());
  std::vector<std::string> expected;
  auto insert = [&](DbConnection& c, bool commit) {
    c.Tr.StartTransaction();
    c.Sql.SetSQL("INSERT INTO DEMOTABLE ( STOCKSYMBOL ) VALUES ( 'SRV' ) RETURNING STOCKID");
    c.Sql.ExecQuery();
    const int32_t id = c.Sql.Fields(0).AsInteger();
    if (commit) {
      c.Tr.Commit();
      expected.push_back(Notification('I', id));
    } else {
      c.Tr.Rollback();
    }
  };
  for (int i = 0; i < 1000; ++i) {
    bracketed.Exec("EXECUTE PROCEDURE BEGINNOTIFYTRANS(1)");
    insert(bracketed, i % 10 != 3);
    bracketed.Exec(i % 10 != 3 ? "EXECUTE PROCEDURE ENDNOTIFYTRANS(1, 0)"
                               : "EXECUTE PROCEDURE CANCELNOTIFYTRANS(1, 0)");
    insert(plain, i % 10 != 7);
  }

  // The other connection changes row 7 and waits; the bracketed one commits
  // row 9; the other rolls back.
  plain.Tr.StartTransaction();
  plain.Sql.SetSQL("UPDATE DEMOTABLE SET VOLUME = 7000 WHERE STOCKID = 7");
  plain.Sql.ExecQuery();
  bracketed.Exec("EXECUTE PROCEDURE BEGINNOTIFYTRANS(1)");
  bracketed.Exec("UPDATE DEMOTABLE SET VOLUME = 9000 WHERE STOCKID = 9");
  bracketed.Exec("EXECUTE PROCEDURE ENDNOTIFYTRANS(1, 0)");
  plain.Tr.Rollback();
  expected.push_back(Notification('C', 9));

  // A restart as the service does it: nothing of the session in its environment.
  bracketed.Db.Close();
  plain.Db.Close();
  StopServer();
  StartServer();
  DbConnection after(Remote());
  insert(after, true);

  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(NextNotification(), expected[i]) << "notification " << i << " of " << expected.size();
  }
}

// A reader that opens a snapshot on each notification reads the committed
// value: of small commits, and of a 100,000-row one whose commit takes long.
// A commit that fails after the module's commit trigger (a later one fails
// it) is never reported, nor twice when the writer then commits for real; a
// commit that retains its context is reported and so is what follows it.
TEST_F(FirebirdServer, ANotificationMeansTheCommitCanBeReadAndAFailedCommitIsNeverReported) {
  StartServer();
  StartChain();
  DbConnection writer(Remote()), reader(Remote());
  // Rows enough that the commit of their update takes a while, seeded unwatched.
  writer.Exec("DELETE FROM VEXA_KWV_CONFIG");
  writer.Exec(
      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 99980) DO BEGIN "
      "INSERT INTO DEMOTABLE (STOCKSYMBOL, VOLUME) VALUES ('BLK', 0); I = I + 1; END END");
  writer.Exec("INSERT INTO VEXA_KWV_CONFIG (TABLENAME, TABLEID) VALUES ('DEMOTABLE', 1)");

  for (int i = 1; i <= 40; ++i) {
    const int id = 1 + i % 20;
    std::thread commit([&] {
      writer.Exec("UPDATE DEMOTABLE SET VOLUME = " + std::to_string(i) +
                  " WHERE STOCKID = " + std::to_string(id));
    });
    EXPECT_EQ(NextNotification(), Notification('C', id));
    EXPECT_EQ(reader.Value("SELECT VOLUME FROM DEMOTABLE WHERE STOCKID = " + std::to_string(id)),
              std::to_string(i));
    commit.join();
  }
  Client->KeepLines(false);
  std::thread big([&] { writer.Exec("UPDATE DEMOTABLE SET VOLUME = 7 ORDER BY STOCKID"); });
  EXPECT_EQ(NextNotification(60s), Notification('C', 1));
  EXPECT_EQ(reader.Value("SELECT COUNT(*) FROM DEMOTABLE WHERE VOLUME = 7"), "100000");
  big.join();
  for (int id = 2; id <= 100000; ++id) ASSERT_EQ(NextNotification(), Notification('C', id));

  writer.Exec("CREATE EXCEPTION E_COMMIT 'commit refused'");
  writer.Exec(
      "CREATE TRIGGER REFUSE_COMMIT ACTIVE ON TRANSACTION COMMIT POSITION 32001 AS BEGIN "
      "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'REFUSE') = '1') THEN EXCEPTION E_COMMIT; END");
  auto update = [&](int id, bool refuse) {
    writer.Sql.SetSQL("UPDATE DEMOTABLE SET VOLUME = " +
                      std::string(refuse ? "RDB$SET_CONTEXT("
                                           "'USER_TRANSACTION', 'REFUSE', '1')"
                                         : "RDB$SET_CONTEXT('USER_TRANSACTION', "
                                           "'REFUSE', NULL)") +
                      " WHERE STOCKID = " + std::to_string(id));
    writer.Sql.ExecQuery();
  };
  writer.Tr.StartTransaction();
  update(3, true);
  EXPECT_ANY_THROW(writer.Tr.Commit());
  writer.Tr.Rollback();
  writer.Tr.StartTransaction();
  update(4, true);
  EXPECT_ANY_THROW(writer.Tr.Commit());
  update(5, false);
  writer.Tr.Commit();
  writer.Tr.StartTransaction();
  update(6, false);
  fw::fb::Call([&](Firebird::ThrowStatusWrapper* st) { writer.Tr.Handle()->commitRetaining(st); });
  update(8, false);
  writer.Tr.Commit();
  for (const std::string& expected :
       {Notification('C', 4), Notification('C', 5), Notification('C', 6), Notification('C', 8)}) {
    EXPECT_EQ(NextNotification(), expected);
  }
  EXPECT_EQ(NextNotification(1s), "");
}

}  // namespace
}  // namespace vexa::test
