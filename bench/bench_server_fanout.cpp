// Notifications per second from the database side into the notify server,
// counted at the receiving gateway sessions, with 1, 10 and 100 subscribed
// gateway sessions, beside a raw Unix-socket ping-pong of the same run; then
// the intake with this process and the server pinned to one CPU, and the CPU
// time an idle server uses over 10 s.
//
// Then the storms: 1,000, 5,000 and 19,900 sessions, each on 1 and on 255
// tables, closing at once, with the server thread's CPU time per close and
// the longest gap in deliveries to a live gateway and the database side's
// slowest call meanwhile (five changes a flush interval), and how long the
// database side took to join the channel beside that many sessions; and the
// server's peak memory with 300 sessions on all 255 tables that never read,
// under the default bound on all unsent bytes.
//
// A private session runs beaconhub (flush interval 10 ms); this program plays
// the database side on its channel and reads every session's socket.
//
//   bench_server_fanout [transactions] [notifications per transaction] [fanout|storms]
// (only the fan-out figures, or only the storms and the memory figure).
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ServerBenchSupport.h"
#include "clients/VexaIPCClient.h"

namespace {

using namespace serverbench;
using Clock = std::chrono::steady_clock;

struct Figures {
  double Intake = 0;     // notifications/s the database side got rid of
  double Delivered = 0;  // records/s arriving at all sessions together
};

Figures RunOnce(const fs::path& dir, int sessions, int transactions, int perTrans,
                bool measureIdle = false) {
  Figures fig;
  Server server = StartServer(dir);
  std::vector<int> fds = Gateways(server.Port, sessions);
  vexa::TVexaIPCClient db("NotifyServerIPC");
  bool ok = static_cast<int>(fds.size()) == sessions && db.WaitForServer(30000) && db.Connect();
  if (!ok) {
    std::printf("  %3d sessions: could not set up (%zu connected)\n", sessions, fds.size());
    for (int fd : fds) close(fd);
    StopServer(server);
    return fig;
  }
  if (measureIdle) {
    const double idle = IdleCpuPercent({server.Pid})[0];
    std::printf(
        "  idle beaconhub (database side and %d session connected): %.2f%% of a CPU over 10 s\n",
        sessions, idle);
  }
  const int64_t total = static_cast<int64_t>(transactions) * perTrans;
  const int64_t expectBytes = total * 8;

  std::atomic<int64_t> receivedBytes{0};
  Clock::time_point lastByte;
  std::thread reader([&] {
    std::vector<int64_t> got(fds.size(), 0);
    std::vector<pollfd> pfds;
    for (int fd : fds) pfds.push_back({fd, POLLIN, 0});
    size_t done = 0;
    char buf[65536];
    while (done < fds.size()) {
      if (poll(pfds.data(), pfds.size(), 30000) <= 0) break;
      for (size_t i = 0; i < pfds.size(); ++i) {
        if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t r = recv(pfds[i].fd, buf, sizeof buf, 0);
        if (r <= 0) {
          pfds[i].fd = -1;
          ++done;
          continue;
        }
        got[i] += r;
        receivedBytes += r;
        if (got[i] >= expectBytes) {
          pfds[i].fd = -1;
          ++done;
        }
      }
    }
    lastByte = Clock::now();
  });

  const Clock::time_point start = Clock::now();
  int32_t value = 0;
  for (int t = 0; ok && t < transactions; ++t) {
    plat::LRESULT id = 0;
    ok = db.SendCustom("DBTrans", 0, Table | ('B' << 8), &id, 10000);
    for (int i = 0; ok && i < perTrans; ++i) {
      ok = db.SendCustom("DBNotification", ++value, Table | ('I' << 8), nullptr, 10000);
    }
    if (ok)
      ok = db.SendCustom("DBTrans", static_cast<plat::WPARAM>(id), Table | ('E' << 8), nullptr,
                         10000);
  }
  const Clock::time_point sent = Clock::now();
  reader.join();

  const double sendSecs = std::chrono::duration<double>(sent - start).count();
  const double secs = std::chrono::duration<double>(lastByte - start).count();
  const int64_t records = receivedBytes.load() / 8;
  std::printf(
      "  %3d sessions: database side sent %lld notifications in %.3f s (%.0f/s); "
      "%lld of %lld records arrived in %.3f s: %.0f notifications/s per session, %.0f records/s in "
      "all\n",
      sessions, static_cast<long long>(total), sendSecs, total / std::max(sendSecs, 1e-9),
      static_cast<long long>(records), static_cast<long long>(total * sessions), secs,
      records / static_cast<double>(sessions) / std::max(secs, 1e-9),
      records / std::max(secs, 1e-9));
  fig.Intake = total / std::max(sendSecs, 1e-9);
  fig.Delivered = records / std::max(secs, 1e-9);
  db.Disconnect(2000);
  for (int fd : fds) close(fd);
  StopServer(server);
  return fig;
}

int64_t StatusKB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field) + 1);
  return -1;
}

// n sessions, each subscribed to tables 1..tables (the lines sent at once,
// the acknowledgements read after).
std::vector<int> Subscribed(int port, int n, int tables, int rcvbuf = 0) {
  std::string lines;
  for (int t = 1; t <= tables; ++t) lines += "S " + std::to_string(t) + "\r\n";
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    const int fd = ConnectTo(port, rcvbuf);
    if (fd < 0) break;
    if (!ReadExact(fd, 20) ||
        send(fd, lines.data(), lines.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(lines.size())) {
      close(fd);
      break;
    }
    fds.push_back(fd);
  }
  if (rcvbuf == 0) {
    for (int fd : fds) ReadExact(fd, static_cast<size_t>(tables) * 8);
  }
  return fds;
}

// A change on table 1 every periodMs until stop (with more tables, 100
// changes a transaction on each in turn, without pause); answers the slowest
// call in ms, and how long joining the channel took.
void Writer(const std::atomic<bool>& stop, std::atomic<int64_t>& slowestMs, int tables,
            int periodMs, double* joinMs = nullptr) {
  vexa::TVexaIPCClient db("NotifyServerIPC");
  if (!db.WaitForServer(30000)) return;
  const auto join = Clock::now();
  if (!db.Connect()) return;
  if (joinMs) *joinMs = std::chrono::duration<double, std::milli>(Clock::now() - join).count();
  int32_t value = 0;
  auto timed = [&](const char* name, plat::WPARAM w, plat::LPARAM l, plat::LRESULT* r) {
    const auto t0 = Clock::now();
    const bool ok = db.SendCustom(name, w, l, r, 10000);
    slowestMs = std::max<int64_t>(
        slowestMs,
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
    return ok;
  };
  for (int round = 0; !stop; ++round) {
    const int table = 1 + round % tables;
    plat::LRESULT id = 0;
    if (!timed("DBTrans", 0, table | ('B' << 8), &id)) return;
    // With many tables, many changes a transaction: a steady flood.
    for (int i = 0; i < (tables > 1 ? 100 : 1); ++i)
      timed("DBNotification", ++value, table | ('I' << 8), nullptr);
    timed("DBTrans", static_cast<plat::WPARAM>(id), table | ('E' << 8), nullptr);
    if (tables == 1) std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
  }
  db.Disconnect(2000);
}

// Flush interval of the storms: each flush visits every session, which at
// 10 ms and 20,000 sessions would be most of what the thread does.
constexpr int kStormFlushMs = 100;

struct StormFigures {
  bool Ok = false;
  double Cpu = 0;         // server CPU seconds from the first close to the last one handled
  double Wall = 0;        // seconds the same took
  int64_t GapUs = 0;      // longest wait of the live gateway for a delivery meanwhile
  double JoinMs = 0;      // the database side joining the channel beside the sessions
  int64_t SlowestMs = 0;  // its slowest call meanwhile
  int64_t GapBeforeUs = 0, SlowestBeforeMs = 0;  // the same in the second before
};

// How many descriptors a process has open.
size_t OpenDescriptors(pid_t pid) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++n;
  return n;
}

// Sessions on tables 1..tables close at once; with changes, a change on table
// 1 every fifth of a flush interval reaches them and a live gateway meanwhile,
// so that every flush has something for the gateway.
StormFigures Storm(const fs::path& dir, int sessions, int tables, bool changes) {
  StormFigures fig;
  Server server = StartServer(dir, kStormFlushMs);
  std::vector<int> live = Gateways(server.Port, 1);
  std::vector<int> fds = Subscribed(server.Port, sessions, tables);
  std::atomic<bool> stop{false};
  std::atomic<int64_t*> gap{nullptr};  // where the reader keeps the longest gap now
  std::atomic<int64_t> slowest{0}, records{0};
  std::thread writer, reader;
  if (live.size() == 1 && static_cast<int>(fds.size()) == sessions) {
    fig.Ok = true;
    if (changes) {
      writer = std::thread([&] { Writer(stop, slowest, 1, kStormFlushMs / 5, &fig.JoinMs); });
      reader = std::thread([&] {
        Clock::time_point last{};
        char buf[4096];
        while (!stop) {
          pollfd p{live[0], POLLIN, 0};
          if (poll(&p, 1, 50) <= 0) continue;
          ssize_t n = recv(live[0], buf, sizeof buf, 0);
          if (n <= 0) return;
          const auto now = Clock::now();
          if (int64_t* longest = gap.load(); longest && last != Clock::time_point{})
            *longest = std::max<int64_t>(
                *longest,
                std::chrono::duration_cast<std::chrono::microseconds>(now - last).count());
          last = now;
          records += n / 8;
        }
      });
      while (records < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // The same for a second before the storm, as a baseline.
      slowest = 0;
      gap = &fig.GapBeforeUs;
      std::this_thread::sleep_for(std::chrono::seconds(1));
      fig.SlowestBeforeMs = slowest.exchange(0);
    }
    // Done when the server has closed every session's descriptor: watched
    // from outside, as anything asked of the server would cost it too.
    const size_t base = OpenDescriptors(server.Pid) - fds.size();
    const double cpu0 = CpuSecondsOf(server.Pid);
    const auto t0 = Clock::now();
    gap = &fig.GapUs;
    for (int fd : fds) close(fd);
    fds.clear();
    while (OpenDescriptors(server.Pid) > base && Clock::now() - t0 < std::chrono::seconds(120))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    fig.Wall = std::chrono::duration<double>(Clock::now() - t0).count();
    fig.Cpu = CpuSecondsOf(server.Pid) - cpu0;
    // The gap the storm ends in counts too: up to the next delivery.
    for (const int64_t seen = records;
         changes && records == seen && Clock::now() - t0 < std::chrono::seconds(130);)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gap = nullptr;
  }
  stop = true;
  if (writer.joinable()) writer.join();
  if (reader.joinable()) reader.join();
  fig.SlowestMs = slowest;
  for (int fd : fds) close(fd);
  for (int fd : live) close(fd);
  StopServer(server);
  return fig;
}

// The thread's cost of the closes alone, then the same storm with changes
// flowing for the longest gap a live gateway sees.
void CloseStorm(const fs::path& dir, int sessions, int tables) {
  const StormFigures quiet = Storm(dir, sessions, tables, false);
  const StormFigures busy = Storm(dir, sessions, tables, true);
  if (!quiet.Ok || !busy.Ok) {
    std::printf("  %5d sessions on %3d tables: could not set up\n", sessions, tables);
    return;
  }
  std::printf(
      "  %5d sessions on %3d tables close: server thread %.3f s CPU (%.1f us a close) in %.2f s; "
      "with changes flowing %.2f s, longest gap to the live gateway %.0f ms (%.0f ms in the "
      "second before), slowest database-side call %lld ms (%lld ms); the database side joined "
      "the channel beside them in %.1f ms\n",
      sessions, tables, quiet.Cpu, quiet.Cpu * 1e6 / sessions, quiet.Wall, busy.Wall,
      busy.GapUs / 1000.0, busy.GapBeforeUs / 1000.0, static_cast<long long>(busy.SlowestMs),
      static_cast<long long>(busy.SlowestBeforeMs), busy.JoinMs);
}

void StoppedReaders(const fs::path& dir) {
  Server server = StartServer(dir);
  std::vector<int> live = Gateways(server.Port, 1);
  const int64_t before = StatusKB(server.Pid, "VmRSS:");
  std::vector<int> fds = Subscribed(server.Port, 300, 255, 4096);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> slowest{0};
  std::thread writer([&] { Writer(stop, slowest, 255, 0); });
  std::this_thread::sleep_for(std::chrono::seconds(10));
  stop = true;
  writer.join();
  std::printf(
      "  300 sessions on 255 tables that never read, 10 s of changes: peak RSS %lld MB (%lld MB "
      "before them), slowest database-side call %lld ms\n",
      static_cast<long long>(StatusKB(server.Pid, "VmHWM:") / 1024),
      static_cast<long long>(before / 1024), static_cast<long long>(slowest.load()));
  for (int fd : fds) close(fd);
  for (int fd : live) close(fd);
  StopServer(server);
}

void FanOut(const fs::path& root, int transactions, int perTrans) {
  const double raw = RawPingPong();
  std::printf("server fan-out: %d transactions x %d notifications, flush interval 10 ms\n",
              transactions, perTrans);
  std::printf("  raw unix socket ping-pong: %.0f round trips/s\n", raw);
  Figures one;
  for (int sessions : {1, 10, 100}) {
    Figures f = RunOnce(root / "bin", sessions, transactions, perTrans);
    if (sessions == 1) one = f;
  }
  std::printf("  intake, 1 session / raw ping-pong: %.2f (target 5, aim 20)\n",
              one.Intake / std::max(raw, 1.0));

  // Both processes on one CPU: spinning must not cost anything there.
  const cpu_set_t all = PinToOneCpu();
  const double rawPinned = RawPingPong();
  std::printf("pinned to one CPU (server and database side):\n");
  std::printf("  raw unix socket ping-pong: %.0f round trips/s\n", rawPinned);
  Figures pinned = RunOnce(root / "bin", 1, transactions, perTrans);
  std::printf("  intake / raw ping-pong: %.2f\n", pinned.Intake / std::max(rawPinned, 1.0));
  RestoreCpus(all);

  std::printf("idle:\n");
  RunOnce(root / "bin", 1, 1, 1, true);
}

void Storms(const fs::path& root, rlim_t limit) {
  std::printf(
      "sessions closing at once (flush interval %d ms; five changes a flush interval to them "
      "and a live gateway):\n",
      kStormFlushMs);
  // This process holds every session's other end.
  const int most = static_cast<int>(std::min<rlim_t>(limit > 200 ? limit - 100 : 0, 19900));
  for (int tables : {1, 255}) {
    for (int sessions : {1000, 5000, 19900})
      CloseStorm(root / "bin", std::min(sessions, most), tables);
  }
  std::printf("memory under the default bound on unsent bytes:\n");
  StoppedReaders(root / "bin");
}

}  // namespace

int main(int argc, char** argv) {
  const int transactions = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int perTrans = argc > 2 ? std::atoi(argv[2]) : 10;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const rlim_t limit = PrepareProcess();
  const fs::path root = MakeSession();
  if (root.empty()) return 1;

  const std::string part = argc > 3 ? argv[3] : "";
  if (part != "storms") FanOut(root, transactions, perTrans);
  if (part != "fanout") Storms(root, limit);
  fs::remove_all(root);
  return 0;
}
