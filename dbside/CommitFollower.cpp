#include "dbside/CommitFollower.h"

#include <firebird/Interface.h>
#include <firebird/Message.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace vexa {

namespace {

using namespace std::chrono_literals;
using Firebird::ThrowStatusWrapper;
using Clock = std::chrono::steady_clock;

// The connection goes when nothing was handed over for this long, so that an
// idle database is not held open by the module.
constexpr auto IdleDetach = 2s;
// How long one wait for a running transaction lasts before the thread looks
// at its queue again.
constexpr int WaitSeconds = 1;
// Deletes of reported rows are committed after this many transactions, or
// once nothing was handed over for CommitAfter: a commit of the module's own
// per writer's commit costs the writers (an embedded engine of separate
// page caches trades pages with every one).
constexpr size_t BatchLimit = 256;
constexpr auto CommitAfter = 50ms;
// A transaction handed over is read this long after the hand-over at the
// earliest: its commit has ended by then as a rule, so the read does not
// wait on it, and the writer's commit has no waiter to wake.
constexpr auto Settle = 1ms;
// Ids waiting at most; beyond it the oldest are left to the next connection,
// which reports every committed transaction not waiting here.
constexpr size_t QueueLimit = 1000000;

const char* const SelectChanges =
    "SELECT TABLEID, KEYVALUE, CODE FROM VEXA_PENDING WHERE TRANSID = ? ORDER BY SEQ";
const char* const DeleteChanges = "DELETE FROM VEXA_PENDING WHERE TRANSID = ?";
// Committed transactions' rows only (those of running ones are not visible
// without waiting), in commit order where it matters: a transaction that
// changed a row after another one committed it recorded that change later.
const char* const LeftOver = "SELECT TRANSID FROM VEXA_PENDING GROUP BY TRANSID ORDER BY MAX(SEQ)";

bool HasCode(const intptr_t* v, intptr_t code) {
  while (v != nullptr && v[0] != isc_arg_end) {
    if (v[0] == isc_arg_gds && v[1] == code) return true;
    v += v[0] == isc_arg_cstring ? 3 : 2;
  }
  return false;
}

struct TFollower {
  Firebird::IMaster* Master;
  std::string Database;
  TReportChanges Report;

  std::mutex Mutex;
  std::condition_variable Changed;
  std::deque<std::pair<int64_t, Clock::time_point>> Queue;  // id, handed over at
  // How often each id waits in Queue: an id handed over again (its commit
  // failed in a later commit trigger and was tried again) is reported at its
  // last place.
  std::unordered_map<int64_t, int> Queued;

  // The thread's own.
  Firebird::IAttachment* Att = nullptr;
  Firebird::ITransaction* Tra = nullptr;
  Firebird::IStatement* Select = nullptr;
  Firebird::IStatement* Delete = nullptr;
  size_t Uncommitted = 0;
  // The engine shuts down: the thread commits what it reported, lets go of
  // the database and ends (Closed), so that nothing reported is reported
  // again by the next process.
  bool ShuttingDown = false;
  bool Closed = false;
  bool Refused = false;  // the last connection failed (and the log says so)

  enum class TRead { Ended, Running, Failed };

  TFollower(Firebird::IMaster* master, std::string database, TReportChanges report)
      : Master(master), Database(std::move(database)), Report(std::move(report)) {}

  void Push(int64_t id) {
    std::lock_guard<std::mutex> lock(Mutex);
    Queue.emplace_back(id, Clock::now());
    ++Queued[id];
    if (Queue.size() > QueueLimit) {
      TDbNotifier::Log("more than " + std::to_string(QueueLimit) + " commits of " + Database +
                       " wait for the oldest to end; the rest are reported later");
      Forget(Queue.front().first);
      Queue.pop_front();
    }
    Changed.notify_one();
  }

  // Mutex held. True when id waits no more elsewhere in Queue.
  bool Forget(int64_t id) {
    auto it = Queued.find(id);
    if (it == Queued.end()) return false;
    if (--it->second > 0) return false;
    Queued.erase(it);
    return true;
  }

  std::string ErrorText(const Firebird::FbException& e) {
    char text[512];
    Master->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
    return text;
  }

  Firebird::ITransaction* Start(ThrowStatusWrapper& st, bool wait) {
    Firebird::IXpbBuilder* tpb =
        Master->getUtilInterface()->getXpbBuilder(&st, Firebird::IXpbBuilder::TPB, nullptr, 0);
    tpb->insertTag(&st, isc_tpb_read_committed);
    if (wait) {
      // A row of a running transaction is waited for, not read past: the
      // read ends once the writer has committed or rolled back.
      tpb->insertTag(&st, isc_tpb_no_rec_version);
      tpb->insertTag(&st, isc_tpb_wait);
      tpb->insertInt(&st, isc_tpb_lock_timeout, WaitSeconds);
    } else {
      tpb->insertTag(&st, isc_tpb_rec_version);
      tpb->insertTag(&st, isc_tpb_nowait);
      tpb->insertTag(&st, isc_tpb_read);
    }
    Firebird::ITransaction* t =
        Att->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
    tpb->dispose();
    return t;
  }

  // Ends the connection (after an error, or when idle), keeping nothing.
  void Drop() {
    Firebird::IStatus* status = Master->getStatus();
    Firebird::CheckStatusWrapper cs(status);
    Firebird::CheckStatusWrapper* raw = &cs;
    for (Firebird::IStatement** s : {&Select, &Delete}) {
      if (*s != nullptr) (*s)->release();
      *s = nullptr;
    }
    if (Tra != nullptr) {
      Tra->commit(raw);
      if (raw->getState() & Firebird::IStatus::STATE_ERRORS) Tra->release();
      Tra = nullptr;
    }
    if (Att != nullptr) {
      raw->init();
      Att->detach(raw);
      if (raw->getState() & Firebird::IStatus::STATE_ERRORS) Att->release();
      Att = nullptr;
    }
    status->dispose();
    Uncommitted = 0;
  }

  bool Attach() {
    Firebird::IStatus* raw = Master->getStatus();
    ThrowStatusWrapper st(raw);
    Firebird::IXpbBuilder* dpb = nullptr;
    Firebird::IProvider* provider = nullptr;
    bool ok = false;
    try {
      dpb = Master->getUtilInterface()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
      dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
      dpb->insertInt(&st, isc_dpb_no_db_triggers, 1);
      provider = Master->getDispatcher();
      Att = provider->attachDatabase(&st, Database.c_str(), dpb->getBufferLength(&st),
                                     dpb->getBuffer(&st));
      Tra = Start(st, true);
      Select = Att->prepare(&st, Tra, 0, SelectChanges, 3, 0);
      Delete = Att->prepare(&st, Tra, 0, DeleteChanges, 3, 0);
      std::vector<int64_t> left = LeftOverIds(st);
      {
        std::lock_guard<std::mutex> lock(Mutex);
        std::erase_if(left, [&](int64_t id) { return Queued.count(id) != 0; });
      }
      for (int64_t id : left) {
        std::vector<TDbChange> changes;
        if (Read(id, changes) != TRead::Ended) throw std::runtime_error("left-over rows unread");
        Finish(id, changes);
      }
      Commit();
      ok = true;
      if (Refused) TDbNotifier::Log("following the commits of " + Database + " again");
    } catch (const Firebird::FbException& e) {
      TDbNotifier::Log("cannot follow the commits of " + Database + " (" + ErrorText(e) +
                       "); their changes are reported once it can");
    } catch (const std::exception&) {
      TDbNotifier::Log("cannot read the changes left in " + Database);
    }
    if (dpb != nullptr) dpb->dispose();
    if (provider != nullptr) provider->release();
    raw->dispose();
    Refused = !ok;
    if (!ok) Drop();
    return ok;
  }

  std::vector<int64_t> LeftOverIds(ThrowStatusWrapper& st) {
    FB_MESSAGE(Id, ThrowStatusWrapper, (FB_BIGINT, id)) row(&st, Master);
    std::vector<int64_t> ids;
    Firebird::ITransaction* t = Start(st, false);
    Firebird::IResultSet* rs =
        Att->openCursor(&st, t, 0, LeftOver, 3, nullptr, nullptr, row.getMetadata(), nullptr, 0);
    while (rs->fetchNext(&st, row.getData()) == Firebird::IStatus::RESULT_OK)
      ids.push_back(row->id);
    rs->close(&st);
    t->commit(&st);
    return ids;
  }

  // Reads transaction id's rows once it has ended: none when it rolled back.
  TRead Read(int64_t id, std::vector<TDbChange>& changes) {
    Firebird::IStatus* raw = Master->getStatus();
    ThrowStatusWrapper st(raw);
    Firebird::IResultSet* rs = nullptr;
    TRead result = TRead::Ended;
    try {
      FB_MESSAGE(In, ThrowStatusWrapper, (FB_BIGINT, id)) in(&st, Master);
      FB_MESSAGE(Row, ThrowStatusWrapper,
                 (FB_INTEGER, tableId)(FB_INTEGER, keyValue)(FB_CHAR(1), code))
      row(&st, Master);
      in->id = id;
      in->idNull = FB_FALSE;
      if (Tra == nullptr) Tra = Start(st, true);
      rs = Select->openCursor(&st, Tra, in.getMetadata(), in.getData(), row.getMetadata(), 0);
      while (rs->fetchNext(&st, row.getData()) == Firebird::IStatus::RESULT_OK) {
        if (changes.size() == TDbNotifier::HeldLimit) {
          TDbNotifier::Log("a transaction changed more than " +
                           std::to_string(TDbNotifier::HeldLimit) +
                           " rows of watched tables; only that many are reported");
          break;
        }
        changes.push_back({row->tableId, row->keyValueNull ? 0 : row->keyValue, row->code.str[0]});
      }
      rs->close(&st);
      rs = nullptr;
    } catch (const Firebird::FbException& e) {
      changes.clear();
      // A wait that timed out ends as a read conflict: the writer still runs.
      const intptr_t* errors = e.getStatus()->getErrors();
      if (HasCode(errors, isc_read_conflict) || HasCode(errors, isc_lock_timeout)) {
        result = TRead::Running;
      } else {
        TDbNotifier::Log("the changes of a committed transaction cannot be read: " + ErrorText(e));
        result = TRead::Failed;
      }
    }
    if (rs != nullptr) rs->release();
    raw->dispose();
    return result;
  }

  // Hands a transaction's changes on and deletes its rows.
  void Finish(int64_t id, const std::vector<TDbChange>& changes) {
    if (!changes.empty()) Report(changes);
    Firebird::IStatus* raw = Master->getStatus();
    ThrowStatusWrapper st(raw);
    try {
      FB_MESSAGE(In, ThrowStatusWrapper, (FB_BIGINT, id)) in(&st, Master);
      in->id = id;
      in->idNull = FB_FALSE;
      Delete->execute(&st, Tra, in.getMetadata(), in.getData(), nullptr, nullptr);
      ++Uncommitted;
    } catch (const Firebird::FbException& e) {
      TDbNotifier::Log("reported changes cannot be deleted: " + ErrorText(e));
    }
    raw->dispose();
  }

  void Commit() {
    if (Tra == nullptr) return;
    Firebird::IStatus* status = Master->getStatus();
    Firebird::CheckStatusWrapper cs(status);
    Tra->commit(&cs);
    if (cs.getState() & Firebird::IStatus::STATE_ERRORS) Tra->release();
    Tra = nullptr;
    Uncommitted = 0;
    status->dispose();
  }

  void Run() {
    for (;;) {
      int64_t id;
      Clock::time_point handed;
      {
        std::unique_lock<std::mutex> lock(Mutex);
        const auto woken = [&] { return !Queue.empty() || ShuttingDown; };
        if (Queue.empty() && Uncommitted > 0 && !Changed.wait_for(lock, CommitAfter, woken)) {
          lock.unlock();
          Commit();
          lock.lock();
        }
        if (Queue.empty() && !ShuttingDown) {
          if (!Changed.wait_for(lock, IdleDetach, woken)) {
            lock.unlock();
            Drop();
            lock.lock();
            Changed.wait(lock, woken);
          }
        }
        if (ShuttingDown) {
          lock.unlock();
          Drop();
          lock.lock();
          Closed = true;
          Changed.notify_all();
          return;
        }
        std::tie(id, handed) = Queue.front();
      }
      std::this_thread::sleep_until(handed + Settle);
      if (Att == nullptr && !Attach()) {
        std::this_thread::sleep_for(1s);
        continue;
      }
      std::vector<TDbChange> changes;
      const TRead read = Read(id, changes);
      if (read == TRead::Running) {
        Commit();  // so that a long wait holds back no garbage collection
        continue;
      }
      if (read == TRead::Failed) {
        Drop();
        std::this_thread::sleep_for(100ms);
        continue;
      }
      bool last;
      {
        std::lock_guard<std::mutex> lock(Mutex);
        // Dropped from a full queue while waited for: left to the next connection.
        if (Queue.empty() || Queue.front().first != id) continue;
        Queue.pop_front();
        last = Forget(id);
      }
      if (!last) continue;  // reported where it was handed over last
      Finish(id, changes);
      if (Uncommitted >= BatchLimit) Commit();
    }
  }
};

std::mutex gFollowersMutex;
std::map<std::string, TFollower*>* gFollowers = new std::map<std::string, TFollower*>;

int OnShutdown(const int, const int, void*) {
  std::lock_guard<std::mutex> all(gFollowersMutex);
  const auto end = Clock::now() + 3s;
  for (auto& [name, f] : *gFollowers) {
    std::unique_lock<std::mutex> lock(f->Mutex);
    f->ShuttingDown = true;
    f->Changed.notify_all();
    f->Changed.wait_until(lock, end, [&] { return f->Closed; });
  }
  return 0;
}

}  // namespace

void FollowCommit(Firebird::IMaster* master, const std::string& database, int64_t transID,
                  const TReportChanges& report) {
  // Followers live as long as the process (the module is never unloaded).
  TFollower* f;
  {
    std::lock_guard<std::mutex> lock(gFollowersMutex);
    if (gFollowers->empty()) {
      ISC_STATUS_ARRAY status;
      fb_shutdown_callback(status, OnShutdown, fb_shut_preproviders, nullptr);
      // A program that ends without shutting the engine down first: the
      // followers let go before the notifier they report to (made before
      // this) is destroyed.
      std::atexit([] { OnShutdown(0, 0, nullptr); });
    }
    TFollower*& slot = (*gFollowers)[database];
    if (slot == nullptr) {
      auto* made = new TFollower(master, database, report);
      try {
        std::thread([made] { made->Run(); }).detach();
      } catch (const std::system_error& e) {
        delete made;
        TDbNotifier::Log(std::string("cannot start following commits: ") + e.what());
        return;
      }
      slot = made;
    }
    f = slot;
  }
  f->Push(transID);
}

}  // namespace vexa
