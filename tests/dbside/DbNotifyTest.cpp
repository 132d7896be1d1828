// labels: integration
// timeout: 180
// The demo database as the builder script makes it, opened with the embedded
// engine in this process: the change triggers record each change, and each
// commit hands them to the UDR module, which reports them to a stand-in
// notify server over the "NotifyServerIPC" channel. Every message is checked
// as the server receives it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/FbDatabase.h"
#include "framework/db/FbSQL.h"
#include "framework/db/FbStoredProc.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestSession.h"

using namespace fw;
using namespace std::chrono_literals;
using vexa::test::ChildProcess;

namespace {

// LParam values: table 1 plus the letter shifted left by 8.
constexpr int LBegin = 1 + ('B' << 8);       // 16897
constexpr int LEnd = 1 + ('E' << 8);         // 17665
constexpr int LRollback = 1 + ('R' << 8);    // 20993
constexpr int LInsert = 1 + ('I' << 8);      // 18689
constexpr int LUpdate = 1 + ('C' << 8);      // 17153
constexpr int LDelete = 1 + ('D' << 8);      // 17409
static_assert(LBegin == 16897 && LEnd == 17665 && LRollback == 20993);
static_assert(LInsert == 18689 && LUpdate == 17153 && LDelete == 17409);

class DbNotify : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = Session.Root() + "/db";
    mkdir(Dir.c_str(), 0700);
    vexa::test::UseEngineLockDir();
    DbPath = Dir + "/Data/KWV_DEMO.GDB";
    ASSERT_EQ(vexa::test::BuildDemoDatabase(DbPath, 20), "");
    Proc.SetDatabase(&Db);
    Proc.SetTransaction(&Tr);
  }

  // The module reports after the commit returns: the test's reports are out
  // once their rows are gone, before the next test's session begins.
  void TearDown() override {
    if (Db.Connected()) WaitReported();
  }
  void WaitReported() {
    for (auto end = std::chrono::steady_clock::now() + 20s;
         Conn.Value("SELECT COUNT(*) FROM VEXA_PENDING") != "0" &&
         std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(20ms);
    }
  }

  // The module's lines with text in the engine's log from offset on, once
  // there are count of them or 10 s passed (it reports after the commit).
  static int LogLines(long offset, const std::string& text, int count) {
    for (auto end = std::chrono::steady_clock::now() + 10s;
         vexa::test::FirebirdLogLines(offset, "vexa_notify: " + text) < count &&
         std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(20ms);
    }
    return vexa::test::FirebirdLogLines(offset, "vexa_notify: " + text);
  }

  void StartServer() {
    Server = std::make_unique<ChildProcess>(vexa::test::BinPath("DbNotifyServerPeer"),
                                            std::vector<std::string>{});
    ASSERT_TRUE(Server->WaitForLine("ready", 10s));
  }

  // The next message the server handled ("connect" lines skipped); "" when none came.
  std::string NextMessage() {
    for (;;) {
      auto line = Server->ReadLine(10s);
      if (!line) return "";
      if (*line != "connect") return *line;
    }
  }

  int32_t Begin(int32_t tableID) {
    Proc.SetStoredProcName("BEGINNOTIFYTRANS");
    Proc.ParamByName("TableID").SetAsInteger(tableID);
    Proc.ExecProc();
    int32_t id = Proc.ParamByName("TransID").AsInteger();
    Tr.Commit();
    return id;
  }

  void EndOrCancel(const std::string& procedure, int32_t tableID, int32_t transID) {
    Proc.SetStoredProcName(procedure);
    Proc.ParamByName("TableID").SetAsInteger(tableID);
    Proc.ParamByName("TransID").SetAsInteger(transID);
    Proc.ExecProc();
    Tr.Commit();
  }

  // Runs one statement in its own transaction; the first column of its row, if any.
  int32_t Run(const std::string& text) {
    Tr.StartTransaction();
    Sql.SetSQL(text);
    Sql.ExecQuery();
    int32_t value = !Sql.Eof() && Sql.FieldCount() > 0 ? Sql.Fields(0).AsInteger() : 0;
    Tr.Commit();
    return value;
  }

  vexa::test::TestSession Session;
  std::string Dir;
  std::string DbPath;
  std::unique_ptr<ChildProcess> Server;
  vexa::test::DbConnection Conn;  // opened by each test, once the server listens
  TFbDatabase& Db = Conn.Db;
  TFbTransaction& Tr = Conn.Tr;
  TFbSQL& Sql = Conn.Sql;
  TFbStoredProc Proc;
};

TEST_F(DbNotify, EachCommitIsReportedAsOneTransactionOfItsOwnAndNothingElse) {
  StartServer();
  Conn.Open(DbPath);
  // One commit's report: 'B', each change in order, 'E' with the server's id.
  auto report = [&](int32_t id, const std::vector<std::string>& changes) {
    EXPECT_EQ(NextMessage(), "DBTrans 0 " + std::to_string(LBegin));
    for (const std::string& c : changes) EXPECT_EQ(NextMessage(), "DBNotification " + c);
    EXPECT_EQ(NextMessage(), "DBTrans " + std::to_string(id) + " " + std::to_string(LEnd));
  };

  // The writer's own brackets send nothing: the insert is reported by its commit.
  EXPECT_EQ(Begin(1), 0);
  int32_t stockID = Run(
      "INSERT INTO DEMOTABLE ( STOCKSYMBOL, PRICE, TICK, NETCHANGE, VOLUME, OPENPRICE, HIGHPRICE, "
      "LOWPRICE ) VALUES ( 'QRS', 12.34, 'U', 0.01, 135000, 12.34, 12.34, 12.34 ) RETURNING STOCKID");
  EXPECT_EQ(stockID, 21);  // 20 seeded rows before it
  EndOrCancel("ENDNOTIFYTRANS", 1, 0);
  report(1000, {"21 " + std::to_string(LInsert)});

  // Plain statements, no procedure called: update, then delete.
  Run("UPDATE DEMOTABLE SET PRICE = PRICE + -1.07, LASTTRADETIME = CURRENT_TIMESTAMP , TICK = 'D', "
      "NETCHANGE = -1.07, VOLUME = 1000 WHERE STOCKID = 5");
  report(1001, {"5 " + std::to_string(LUpdate)});
  Run("DELETE FROM DEMOTABLE WHERE STOCKID = 7");
  report(1002, {"7 " + std::to_string(LDelete)});

  // Undone work is never reported: a statement that fails, a statement undone
  // after its first row changed, a rollback, a change still uncommitted while
  // another transaction commits (the other connection's row 8, then rolled
  // back). Only row 9, committed, arrives.
  Conn.Exec("CREATE EXCEPTION E_FORCED 'forced failure'");
  Conn.Exec(
      "CREATE TRIGGER DEMOTABLE_FAIL FOR DEMOTABLE ACTIVE AFTER UPDATE POSITION 20 AS "
      "BEGIN IF (NEW.STOCKID = 3) THEN EXCEPTION E_FORCED; END");
  vexa::test::DbConnection other(DbPath);
  other.Tr.StartTransaction();
  other.Sql.SetSQL("UPDATE DEMOTABLE SET VOLUME = 8000 WHERE STOCKID = 8");
  other.Sql.ExecQuery();
  const int32_t bracket = Begin(1);
  Tr.StartTransaction();
  Sql.SetSQL("UPDATE DEMOTABLE SET TICK = 'XX' WHERE STOCKID = 11");
  EXPECT_THROW(Sql.ExecQuery(), EFbError);
  Sql.SetSQL("UPDATE DEMOTABLE SET VOLUME = 2000 WHERE STOCKID IN (2, 3) ORDER BY STOCKID");
  EXPECT_THROW(Sql.ExecQuery(), EFbError);
  Tr.Rollback();
  Tr.StartTransaction();
  Sql.SetSQL("UPDATE DEMOTABLE SET VOLUME = 2000 WHERE STOCKID IN (2, 3) ORDER BY STOCKID");
  EXPECT_THROW(Sql.ExecQuery(), EFbError);
  Sql.SetSQL("UPDATE DEMOTABLE SET VOLUME = 9000 WHERE STOCKID = 9");
  Sql.ExecQuery();
  Tr.Commit();
  EndOrCancel("ENDNOTIFYTRANS", 1, bracket);
  other.Tr.Rollback();
  report(1003, {"9 " + std::to_string(LUpdate)});

  // A delete that touches no row commits nothing to report; a statement on
  // two rows and a second statement are one report.
  Run("DELETE FROM DEMOTABLE WHERE STOCKID = 999999");
  Tr.StartTransaction();
  Sql.SetSQL("UPDATE DEMOTABLE SET VOLUME = 2000 WHERE STOCKID IN (4, 6) ORDER BY STOCKID");
  Sql.ExecQuery();
  Sql.SetSQL("DELETE FROM DEMOTABLE WHERE STOCKID = 10");
  Sql.ExecQuery();
  Tr.Commit();
  report(1004, {"4 " + std::to_string(LUpdate), "6 " + std::to_string(LUpdate),
                "10 " + std::to_string(LDelete)});
}

// Reports dropped for want of a notify server are named once in the engine's
// log, and once more when they reach a server again.
TEST_F(DbNotify, WithoutNotifyServerTheStatementsAndProceduresSucceed) {
  const long logStart = vexa::test::FirebirdLogSize();
  Conn.Open(DbPath);
  const int32_t id = Begin(1);
  EXPECT_EQ(id, 0);
  int32_t stockID = Run("INSERT INTO DEMOTABLE ( STOCKSYMBOL ) VALUES ( 'ABCD' ) RETURNING STOCKID");
  EXPECT_EQ(stockID, 21);
  Run("DELETE FROM DEMOTABLE WHERE STOCKID = 1");
  EndOrCancel("ENDNOTIFYTRANS", 1, id);
  EndOrCancel("CANCELNOTIFYTRANS", 1, id);
  EXPECT_EQ(Run("SELECT COUNT(*) FROM DEMOTABLE"), 20);
  // These commits are dropped before the server starts (another process's
  // drop in the log would not say so).
  WaitReported();
  if (access(vexa::test::FirebirdLog, W_OK) != 0) return;
  auto lines = [&](const std::string& text, int count) { return LogLines(logStart, text, count); };
  const std::string dropped = "no notify server reached; reports of committed changes are dropped";
  const std::string again = "reports of committed changes reach the notify server again";
  // Other processes of a parallel run may write the same lines to the log.
  EXPECT_GE(lines(dropped, 1), 1);
  // The module learns of the server from its start-up broadcast: commits
  // until one reaches it.
  StartServer();
  std::optional<std::string> first;
  for (int i = 0; i < 20 && (!first || *first == "connect"); ++i) {
    if (!first) Run("UPDATE DEMOTABLE SET VOLUME = 1 WHERE STOCKID = 2");
    first = Server->ReadLine(500ms);
  }
  EXPECT_EQ(first, "DBTrans 0 " + std::to_string(LBegin));
  EXPECT_GE(lines(again, 1), 1);
}

// A session folder the database side may not use (here: others may write it)
// leaves its host running and every statement succeeding.
TEST_F(DbNotify, ARefusedSessionLeavesTheHostAndItsStatementsAlone) {
  const std::string open = Session.Root() + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  setenv("VEXA_SESSION_DIR", open.c_str(), 1);
  const long logStart = vexa::test::FirebirdLogSize();
  Conn.Open(DbPath);
  Run("UPDATE DEMOTABLE SET VOLUME = 4000 WHERE STOCKID = 4");
  Run("DELETE FROM DEMOTABLE WHERE STOCKID = 5");
  EXPECT_EQ(Run("SELECT VOLUME FROM DEMOTABLE WHERE STOCKID = 4"), 4000);
  EXPECT_EQ(Run("SELECT COUNT(*) FROM DEMOTABLE"), 19);
  EXPECT_TRUE(std::filesystem::is_empty(open));
  // It says so once, in the engine's log (where this process may write it).
  if (access(vexa::test::FirebirdLog, W_OK) == 0) {
    EXPECT_EQ(LogLines(logStart,
                       "session directory " + open +
                           " may be written by others (mode 0777); refusing to use it",
                       1),
              1);
  }
}

// A link planted in the session for a file of the module's (its registered
// names) is refused where the engine logs, never written through.
TEST_F(DbNotify, APlantedLinkInTheSessionIsRefusedInTheEnginesLog) {
  const std::string session = Session.Root() + "/planted";
  const std::string target = Session.Root() + "/target";
  ASSERT_EQ(mkdir(session.c_str(), 0700), 0);
  std::ofstream(target) << "kept";
  ASSERT_EQ(symlink(target.c_str(), (session + "/atoms").c_str()), 0);
  setenv("VEXA_SESSION_DIR", session.c_str(), 1);
  const long logStart = vexa::test::FirebirdLogSize();
  Conn.Open(DbPath);
  Run("UPDATE DEMOTABLE SET VOLUME = 4000 WHERE STOCKID = 4");
  EXPECT_EQ(Run("SELECT VOLUME FROM DEMOTABLE WHERE STOCKID = 4"), 4000);
  // The report follows the commit: its refusal is waited for, then the file read.
  if (access(vexa::test::FirebirdLog, W_OK) == 0) {
    EXPECT_EQ(LogLines(logStart, "session file " + session + "/atoms is a symbolic link; refusing it",
                       1),
              1);
  }
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

TEST_F(DbNotify, TablesOutsideTheServersRangeOrUnconfiguredSendNothing) {
  StartServer();
  Conn.Open(DbPath);
  // The server reads only byte 0 of the table id: 257 would arrive as table 1.
  Tr.StartTransaction();
  Sql.SetSQL("EXECUTE PROCEDURE VEXA_NOTIFY(257, 5, 'C')");
  Sql.ExecQuery();
  Sql.SetSQL("EXECUTE PROCEDURE VEXA_NOTIFY(1, 6, 'C')");
  Sql.ExecQuery();
  Tr.Commit();
  EXPECT_EQ(NextMessage(), "DBTrans 0 " + std::to_string(LBegin));
  EXPECT_EQ(NextMessage(), "DBNotification 6 " + std::to_string(LUpdate));
  EXPECT_EQ(NextMessage(), "DBTrans 1000 " + std::to_string(LEnd));

  Run("DELETE FROM VEXA_KWV_CONFIG WHERE TABLENAME = 'DEMOTABLE'");
  Run("DELETE FROM DEMOTABLE WHERE STOCKID = 9");
  Run("EXECUTE PROCEDURE VEXA_NOTIFY(1, 7, 'C')");
  EXPECT_EQ(NextMessage(), "DBTrans 0 " + std::to_string(LBegin));
  EXPECT_EQ(NextMessage(), "DBNotification 7 " + std::to_string(LUpdate));
}

// Changes a process that ended (killed) left committed and unreported go
// out, as the one transaction they were, before the next commit's.
TEST_F(DbNotify, ChangesLeftUnreportedGoOutFirstWhenTheModuleNextReports) {
  StartServer();
  Conn.Open(DbPath);
  Conn.Exec(
      "INSERT INTO VEXA_PENDING (SEQ, TRANSID, TABLEID, KEYVALUE, CODE) VALUES (1, 7, 1, 15, 'C')");
  Conn.Exec(
      "INSERT INTO VEXA_PENDING (SEQ, TRANSID, TABLEID, KEYVALUE, CODE) VALUES (2, 7, 1, 16, 'D')");
  Run("UPDATE DEMOTABLE SET VOLUME = 1 WHERE STOCKID = 3");
  for (const std::string& expected :
       {"DBTrans 0 " + std::to_string(LBegin), "DBNotification 15 " + std::to_string(LUpdate),
        "DBNotification 16 " + std::to_string(LDelete), "DBTrans 1000 " + std::to_string(LEnd),
        "DBTrans 0 " + std::to_string(LBegin), "DBNotification 3 " + std::to_string(LUpdate),
        "DBTrans 1001 " + std::to_string(LEnd)}) {
    EXPECT_EQ(NextMessage(), expected);
  }
}

// The server stops for 6 s under 2,000 commits a second, then goes on. No
// commit waits for it, and every commit, before, during and after the stop,
// reaches the server once, in commit order.
TEST_F(DbNotify, AHungServerThatGoesOnGetsEveryCommitInOrder) {
  StartServer();
  Conn.Open(DbPath);
  using Clock = std::chrono::steady_clock;
  // The server's lines are read as they come, so that it never waits for us.
  std::mutex mu;
  std::vector<std::string> lines;
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading) {
      if (auto line = Server->ReadLine(100ms); line && *line != "connect") {
        std::lock_guard<std::mutex> lock(mu);
        lines.push_back(*line);
      }
    }
  });
  const auto start = Clock::now();
  auto stopped = Clock::time_point::max();
  int commits = 0;
  Clock::duration slowest{};
  bool resumed = false;
  int afterResume = 0;
  for (; afterResume < 4000 && Clock::now() - start < 60s; ++commits) {
    // 2,000 a second at most.
    while (Clock::now() < start + commits * 500us) std::this_thread::sleep_for(100us);
    const auto before = Clock::now();
    Run("INSERT INTO DEMOTABLE ( STOCKSYMBOL ) VALUES ( 'HNG' )");
    slowest = std::max(slowest, Clock::now() - before);
    if (commits == 1000) {
      Server->Signal(SIGSTOP);
      ASSERT_TRUE(vexa::test::WaitStopped(Server->Pid()));
      stopped = Clock::now();
    } else if (!resumed && Clock::now() - stopped >= 6s) {
      Server->Signal(SIGCONT);
      resumed = true;
    }
    afterResume += resumed;
  }
  // The stop may meet a transaction half sent: the module rolls it back
  // ('R') and sends it again whole. What counts is what the server ended.
  auto ended = [&] {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> kept, open;
    for (const std::string& l : lines) {
      open.push_back(l);
      const bool end = l.ends_with(" " + std::to_string(LEnd));
      if (end) kept.insert(kept.end(), open.begin(), open.end());
      if (end || l.ends_with(" " + std::to_string(LRollback))) open.clear();
    }
    return kept;
  };
  for (auto end = Clock::now() + 60s; Clock::now() < end && ended().size() < 3u * commits;)
    std::this_thread::sleep_for(10ms);
  reading = false;
  reader.join();
  ASSERT_TRUE(resumed);
  // No commit waits for the server: none met its 5 s time-out.
  EXPECT_LT(slowest, 2500ms);
  const std::vector<std::string> kept = ended();
  ASSERT_EQ(kept.size(), 3u * commits);
  int lastID = 999;
  for (int i = 0; i < commits; ++i) {
    SCOPED_TRACE("commit " + std::to_string(i) + " of " + std::to_string(commits));
    ASSERT_EQ(kept[3 * i], "DBTrans 0 " + std::to_string(LBegin));
    ASSERT_EQ(kept[3 * i + 1],
              "DBNotification " + std::to_string(21 + i) + " " + std::to_string(LInsert));
    // The server's ids of the ends, each past the one before.
    const int id = std::stoi(kept[3 * i + 2].substr(8));
    ASSERT_GT(id, lastID);
    lastID = id;
  }
}

TEST_F(DbNotify, ScriptBuildsTheSeededDemoDatabase) {
  Conn.Open(DbPath);
  Tr.StartTransaction();
  Sql.SetSQL("SELECT TABLEID FROM VEXA_KWV_CONFIG WHERE TABLENAME = 'DEMOTABLE'");
  Sql.ExecQuery();
  ASSERT_FALSE(Sql.Eof());
  EXPECT_EQ(Sql.Fields(0).AsInteger(), 1);

  Sql.SetSQL("SELECT STOCKID, STOCKSYMBOL, PRICE, NETCHANGE, OPENPRICE, HIGHPRICE, LOWPRICE, TICK, "
             "VOLUME, LASTTRADETIME FROM DEMOTABLE ORDER BY STOCKID");
  int expected = 1;
  for (Sql.ExecQuery(); !Sql.Eof(); Sql.Next(), ++expected) {
    EXPECT_EQ(Sql.Fields(0).AsInteger(), expected);
    std::string symbol = Sql.Fields(1).AsString();
    EXPECT_EQ(symbol.size(), 3u);
    for (char c : symbol) EXPECT_TRUE(c >= 'A' && c <= 'Z') << symbol;
    std::string price = Sql.Fields(2).AsString();
    EXPECT_EQ(price.size() - price.find('.'), 3u) << price;
    EXPECT_GE(Sql.Fields(2).AsDouble(), 3.00);
    EXPECT_LE(Sql.Fields(2).AsDouble(), 109.99);
    double change = Sql.Fields(3).AsDouble();
    EXPECT_NE(change, 0.0);
    EXPECT_GE(change, -1.07);
    EXPECT_LE(change, 1.06);
    EXPECT_EQ(Sql.Fields(4).AsString(), price);
    EXPECT_EQ(Sql.Fields(7).AsString(), change >= 0 ? "U" : "D");
    int volume = Sql.Fields(8).AsInteger();
    EXPECT_EQ(volume % 1000, 0);
    EXPECT_GE(volume, 1000);
    EXPECT_LE(volume, 135000);
    EXPECT_FALSE(Sql.Fields(9).IsNull());
  }
  EXPECT_EQ(expected, 21);
  Tr.Commit();

  // Another process opens the database while this one holds it open; one
  // without the sanitizer's runtime cannot load a module built with it.
  if (!vexa::test::kAddressSanitizer) {
    ChildProcess isql("/usr/bin/isql-fb", {"-q"}, {}, true);
    isql.WriteStdin("CONNECT '" + DbPath +
                    "' USER 'SYSDBA';\nSELECT COUNT(*) AS ROWSNOW FROM DEMOTABLE;\n");
    isql.CloseStdin();
    EXPECT_EQ(isql.Wait(30s), std::optional<int>(0));
    std::string out;
    while (auto line = isql.ReadLine(100ms)) out += *line + "\n";
    EXPECT_NE(out.find("ROWSNOW"), std::string::npos) << out;
    EXPECT_NE(out.find(" 20"), std::string::npos) << out;
    EXPECT_EQ(out.find("Statement failed"), std::string::npos) << out;
  }

  // Building again replaces the file.
  Run("INSERT INTO DEMOTABLE ( STOCKSYMBOL ) VALUES ( 'ZZZ' )");
  WaitReported();
  Db.Close();
  ASSERT_EQ(vexa::test::BuildDemoDatabase(DbPath, 20), "");
  Conn.Open(DbPath);
  EXPECT_EQ(Run("SELECT COUNT(*) FROM DEMOTABLE"), 20);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
