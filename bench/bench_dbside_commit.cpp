// What reporting committed changes costs the database's writers, under
// Debian's Firebird server started as the server test starts it. One server,
// three tables of the same rows, the workloads interleaved round by round:
//   (a) DEMOTABLE, whose triggers record changes for the notify chain, with
//       beaconhub, relaygate and a listener running;
//   (b) DEMOPLAIN, the same table without triggers;
//   (c) DEMOEVENT, whose after-update trigger posts an engine event per row,
//       with a connection listening for it.
// Workloads: single-row update transactions from 1 and from 8 connections
// (rows/s, commit median and p99), and one update of all 100,000 rows (its
// commit's median). Prints the figures and the ratios (a)/(b) and (a)/(c),
// and how many of (a)'s changes the listener got. Prints a reason and ends
// where the server cannot run (needs root and firebird3.0-server).
//   bench_dbside_commit [single-row transactions per table, default 10000]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <firebird/Message.h>

#include "framework/db/FbClient.h"
#include "tests/support/FirebirdServerRig.h"
#include "tests/support/Sanitizers.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vexa::test::DbConnection;

namespace {

constexpr int Rows = 100000;
const char* const Tables[3] = {"DEMOTABLE", "DEMOPLAIN", "DEMOEVENT"};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct TFigures {
  std::vector<double> CommitMs;
  double Seconds = 0;
  long Changed = 0;
  double RowsPerSecond() const { return Seconds > 0 ? Changed / Seconds : 0; }
};

// A connection that runs one prepared single-row update per transaction and
// times its commits.
class TWriter {
public:
  explicit TWriter(const std::string& db) : Conn(db) {
    for (int t = 0; t < 3; ++t) {
      fw::fb::Call([&](Firebird::ThrowStatusWrapper* st) {
        Conn.Tr.StartTransaction();
        Update[t] = Conn.Db.Attachment()->prepare(
            st, Conn.Tr.Handle(), 0,
            (std::string("UPDATE ") + Tables[t] +
             " SET VOLUME = VOLUME + 1, LASTTRADETIME = CURRENT_TIMESTAMP WHERE STOCKID = ?")
                .c_str(),
            3, 0);
        Conn.Tr.Commit();
      });
    }
  }
  void Run(int table, int first, int count, TFigures& f) {
    fw::fb::Call([&](Firebird::ThrowStatusWrapper* st) {
      FB_MESSAGE(In, Firebird::ThrowStatusWrapper, (FB_INTEGER, id)) in(st, fw::fb::Master());
      in->idNull = FB_FALSE;
      for (int i = 0; i < count; ++i) {
        in->id = 1 + (first + i) % Rows;
        Conn.Tr.StartTransaction();
        Update[table]->execute(st, Conn.Tr.Handle(), in.getMetadata(), in.getData(), nullptr,
                               nullptr);
        const auto t0 = Clock::now();
        Conn.Tr.Commit();
        f.CommitMs.push_back(Ms(Clock::now() - t0));
      }
    });
  }
  DbConnection Conn;
  Firebird::IStatement* Update[3] = {};
};

// A connection that keeps listening for the engine event DEMOEVENT.
class TEventListener
    : public Firebird::IEventCallbackImpl<TEventListener, Firebird::ThrowStatusWrapper> {
public:
  explicit TEventListener(const std::string& db) : Conn(db) {
    Thread = std::thread([this] {
      std::vector<unsigned char> epb{1, 9, 'D', 'E', 'M', 'O', 'E', 'V', 'E', 'N', 'T', 0, 0, 0, 0};
      while (!Stop) {
        Firebird::IEvents* ev = nullptr;
        fw::fb::Call([&](Firebird::ThrowStatusWrapper* st) {
          ev = Conn.Db.Attachment()->queEvents(st, this, static_cast<unsigned>(epb.size()),
                                               epb.data());
        });
        std::unique_lock<std::mutex> lock(Mu);
        Fired.wait_for(lock, 200ms, [&] { return Got; });
        const bool got = Got;
        if (got) epb = Counts;
        Got = false;
        lock.unlock();
        if (!got) fw::fb::TryCall([&](Firebird::ThrowStatusWrapper* st) { ev->cancel(st); });
        ev->release();
        Deliveries += got;
      }
    });
  }
  ~TEventListener() {
    Stop = true;
    Thread.join();
  }
  void addRef() override {}
  int release() override { return 1; }
  void eventCallbackFunction(unsigned length, const unsigned char* events) override {
    std::lock_guard<std::mutex> lock(Mu);
    if (events != nullptr) Counts.assign(events, events + length);
    Got = events != nullptr && length > 0;
    Fired.notify_all();
  }
  std::atomic<long> Deliveries{0};

private:
  DbConnection Conn;
  std::mutex Mu;
  std::condition_variable Fired;
  std::vector<unsigned char> Counts;
  bool Got = false;
  std::atomic<bool> Stop{false};
  std::thread Thread;
};

void Print(const char* what, const TFigures (&f)[3]) {
  double rows[3], med[3], p99[3];
  for (int t = 0; t < 3; ++t) {
    rows[t] = f[t].RowsPerSecond();
    med[t] = Percentile(f[t].CommitMs, 0.5);
    p99[t] = Percentile(f[t].CommitMs, 0.99);
  }
  std::printf("%s\n", what);
  std::printf("  rows/s        (a) %9.0f  (b) %9.0f  (c) %9.0f   a/b %.2f  a/c %.2f\n", rows[0],
              rows[1], rows[2], rows[0] / rows[1], rows[0] / rows[2]);
  std::printf("  commit median (a) %7.3f ms (b) %7.3f ms (c) %7.3f ms   a/b %.2f  a/c %.2f\n",
              med[0], med[1], med[2], med[0] / med[1], med[0] / med[2]);
  std::printf("  commit p99    (a) %7.3f ms (b) %7.3f ms (c) %7.3f ms   a/b %.2f  a/c %.2f\n",
              p99[0], p99[1], p99[2], p99[0] / p99[1], p99[0] / p99[2]);
}

}  // namespace

int main(int argc, char** argv) {
  const int perTable = argc > 1 ? std::max(80, std::atoi(argv[1])) : 10000;
  if (const std::string why = vexa::test::FirebirdServerRig::Unavailable(); !why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    return 0;
  }
  if (vexa::test::kAddressSanitizer) {
    std::printf("skipped: the server cannot load a module built with the sanitizer\n");
    return 0;
  }
  vexa::test::TestSession session;
  vexa::test::FirebirdServerRig rig;
  if (std::string failed = rig.Prepare(20); !failed.empty()) {
    std::printf("cannot set up the server: %s\n", failed.c_str());
    return 1;
  }
  if (!rig.Start() || !rig.StartChain().empty()) {
    std::printf("the server or the notify chain did not start\n");
    return 1;
  }
  {
    DbConnection setup(rig.Remote());
    setup.Exec("DELETE FROM VEXA_KWV_CONFIG");
    setup.Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " +
               std::to_string(Rows - 20) +
               ") DO BEGIN INSERT INTO DEMOTABLE (STOCKSYMBOL, VOLUME) VALUES ('BEN', 0); "
               "I = I + 1; END END");
    setup.Exec("INSERT INTO VEXA_KWV_CONFIG (TABLENAME, TABLEID) VALUES ('DEMOTABLE', 1)");
    for (const char* t : {"DEMOPLAIN", "DEMOEVENT"}) {
      setup.Exec(std::string("CREATE TABLE ") + t +
                 " (STOCKID INTEGER NOT NULL PRIMARY KEY, STOCKSYMBOL VARCHAR(4), "
                 "PRICE NUMERIC(15, 2), NETCHANGE NUMERIC(15, 2), OPENPRICE NUMERIC(15, 2), "
                 "HIGHPRICE NUMERIC(15, 2), LOWPRICE NUMERIC(15, 2), TICK CHAR(1), VOLUME "
                 "INTEGER, LASTTRADETIME TIMESTAMP)");
      setup.Exec(std::string("INSERT INTO ") + t + " SELECT * FROM DEMOTABLE");
    }
    setup.Exec(
        "CREATE TRIGGER DEMOEVENT_AU FOR DEMOEVENT ACTIVE AFTER UPDATE POSITION 10 AS "
        "BEGIN POST_EVENT 'DEMOEVENT'; END");
  }
  TEventListener events(rig.Remote());

  // The listener's output is read as it comes, so that the chain never waits.
  std::atomic<long> delivered{0};
  std::atomic<bool> reading{true};
  rig.Client->KeepLines(false);
  std::thread reader([&] {
    while (reading) {
      if (auto line = rig.Client->ReadLine(100ms); line && line->rfind("Notification ", 0) == 0)
        ++delivered;
    }
  });
  long expected = 0;
  // After each round of (a) its reports are let out, so that their sending
  // is not charged to the next round of another table.
  auto drain = [&] {
    for (auto end = Clock::now() + 300s; delivered < expected && Clock::now() < end;)
      std::this_thread::sleep_for(5ms);
  };

  std::printf("Firebird %s, %d single-row transactions per table and workload\n", "3 SuperServer",
              perTable);
  constexpr int Round = 500;
  TFigures one[3], eight[3], big[3];
  {
    TWriter w(rig.Remote());
    for (int done = 0; done < perTable; done += Round) {
      for (int t = 0; t < 3; ++t) {
        const auto t0 = Clock::now();
        w.Run(t, done, std::min(Round, perTable - done), one[t]);
        one[t].Seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        one[t].Changed += std::min(Round, perTable - done);
        if (t == 0) expected += std::min(Round, perTable - done);
        if (t == 0) drain();
      }
    }
  }
  Print("1 connection", one);
  {
    std::vector<std::unique_ptr<TWriter>> ws;
    for (int i = 0; i < 8; ++i) ws.push_back(std::make_unique<TWriter>(rig.Remote()));
    const int perConn = Round / 8;
    for (int done = 0; done < perTable / 8; done += perConn) {
      for (int t = 0; t < 3; ++t) {
        std::vector<TFigures> part(8);
        std::vector<std::thread> threads;
        const auto t0 = Clock::now();
        for (int i = 0; i < 8; ++i)
          threads.emplace_back([&, i] { ws[i]->Run(t, i * 10000 + done, perConn, part[i]); });
        for (auto& th : threads) th.join();
        eight[t].Seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        for (auto& p : part)
          eight[t].CommitMs.insert(eight[t].CommitMs.end(), p.CommitMs.begin(), p.CommitMs.end());
        eight[t].Changed += 8 * perConn;
        if (t == 0) expected += 8 * perConn;
        if (t == 0) drain();
      }
    }
  }
  Print("8 connections", eight);
  {
    DbConnection c(rig.Remote());
    for (int round = 0; round < 3; ++round) {
      for (int t = 0; t < 3; ++t) {
        c.Tr.StartTransaction();
        c.Sql.SetSQL(std::string("UPDATE ") + Tables[t] + " SET VOLUME = VOLUME + 1");
        c.Sql.ExecQuery();
        const auto t0 = Clock::now();
        c.Tr.Commit();
        big[t].CommitMs.push_back(Ms(Clock::now() - t0));
        if (t == 0) expected += Rows;
        if (t == 0) drain();
      }
    }
  }
  const double bigMed[3] = {Percentile(big[0].CommitMs, 0.5), Percentile(big[1].CommitMs, 0.5),
                            Percentile(big[2].CommitMs, 0.5)};
  std::printf("one %d-row update, commit median of 3\n", Rows);
  std::printf("  (a) %.1f ms  (b) %.1f ms  (c) %.1f ms   a-b %+.1f ms  a-c %+.1f ms\n", bigMed[0],
              bigMed[1], bigMed[2], bigMed[0] - bigMed[1], bigMed[0] - bigMed[2]);
  drain();
  reading = false;
  reader.join();
  std::printf("(a) changes the listener got: %ld of %ld; (c) event deliveries: %ld\n",
              delivered.load(), expected, events.Deliveries.load());
  return delivered == expected ? 0 : 1;
}
