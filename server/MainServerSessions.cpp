// The notify server's gateway sessions: set-up, commands, the bounds on what
// they hold unsent, and their end.
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <vector>

#include "framework/SysUtils.h"
#include "platform/kernel/Invariant.h"
#include "server/MainServer.h"

namespace vexa {

namespace {

// What one session's lines may cost before the message loop gets back to the
// database side's calls and the other sessions: a batch of lines per turn, and
// no further line while its answers wait unsent beyond a bound (a "who" over
// thousands of sessions is a few hundred KB).
constexpr int32_t kLineBatch = 16;
constexpr int64_t kLineBacklog = 256 * 1024;

}  // namespace

// ---------------------------------------------------------------------------
// Gateway sessions

void TFrmMainServer::NetSocketServer1ClientConnect(fw::TObject* /*Sender*/,
                                                   TNetSocketClient* Client, uint16_t /*Error*/) {
  auto* client = dynamic_cast<TTcpSrvClient*>(Client);
  if (!client) return;
  client->SetLineMode(true);
  client->SetLineEdit(false);
  client->SetLineLimit(80);
  client->SetLineBatch(kLineBatch);
  client->SetLineBacklog(kLineBacklog);
  client->OnDataAvailable = [this](fw::TObject* s, uint16_t e) { ClientDataAvailable(s, e); };
  client->OnLineLimitExceeded = [this](fw::TObject* s, int32_t n, bool& c) {
    ClientLineLimitExceeded(s, n, c);
  };
  client->OnBgException = [this](fw::TObject* s, fw::Exception& e, bool& c) {
    ClientBgException(s, e, c);
  };
  client->OnDestroy = [this](fw::TObject* s) { ClientDestroy(s); };
  client->OnQueueOverflow = [this](fw::TObject* s) { ClientQueueOverflow(s); };
  client->SendQueueLimit = FSendQueueLimit;
  client->OnQueued = [this, client](int64_t bytes) { SessionQueued(client, bytes); };
  client->ConnectTime = fw::Now();
  client->TableIDs.Clear();
  plat::PostMessage(Handle(), WM_SERVER_CLIENTCOUNT, 0, 0);
}

void TFrmMainServer::NetSocketServer1ClientDisconnect(fw::TObject* /*Sender*/,
                                                      TNetSocketClient* Client,
                                                      uint16_t /*Error*/) {
  auto* client = dynamic_cast<TTcpSrvClient*>(Client);
  if (!client) return;
  // Thousands of sessions closing at once keep the message queue from ever
  // running empty, which the timer's tick waits for: the live ones still get
  // their records on time.
  FlushIfDue();
  // It leaves its tables as it is freed, which follows at once (ClientDestroy).
}

void TFrmMainServer::LeaveTables(TTcpSrvClient* Client) {
  Client->TableIDs.ForEach([&](int32_t id, TTcpSrvClient::TSubscription& subscription) {
    if (!subscription.Listed) return;
    if (TTransTableItem* item = Table(id)) item->Leave(Client, subscription.Listed);
  });
}

void TFrmMainServer::NetSocketServer1BgException(fw::TObject* /*Sender*/, fw::Exception& E,
                                                 bool& CanClose) {
  AddToLog("Server exception occured: " + ExceptionText(E));
  CanClose = false;
}

void TFrmMainServer::NetSocketServer1SendData(fw::TObject* /*Sender*/, int32_t /*BytesSent*/) {}

void TFrmMainServer::NetSocketServer1SessionClosed(fw::TObject* /*Sender*/, uint16_t /*Error*/) {}

void TFrmMainServer::ClientLineLimitExceeded(fw::TObject* Sender, int32_t /*RcvdLength*/,
                                             bool& ClearData) {
  ClearData = true;
  if (auto* client = dynamic_cast<TTcpSrvClient*>(Sender)) client->Close();
}

void TFrmMainServer::ClientBgException(fw::TObject* /*Sender*/, fw::Exception& E, bool& CanClose) {
  AddToLog("Client exception occured: " + ExceptionText(E));
  CanClose = true;
}

void TFrmMainServer::ClientDestroy(fw::TObject* Sender) {
  auto* client = dynamic_cast<TTcpSrvClient*>(Sender);
  if (client) UnlistForFlush(client);
  if (FDestroying || ComponentState().Contains(fw::csDestroying)) return;
  // Before its number can name another session.
  if (client) LeaveTables(client);
  plat::PostMessage(Handle(), WM_SERVER_CLIENTCOUNT, 0, 0);
}

void TFrmMainServer::ClientQueueOverflow(fw::TObject* Sender) {
  auto* client = dynamic_cast<TTcpSrvClient*>(Sender);
  if (!client) return;
  AddToLog("Client " + client->PeerAddr() + ":" + client->PeerPort() + " closed: more than " +
           fw::IntToStr(FSendQueueLimit / 1024) + " KB waiting to be sent");
}

void TFrmMainServer::ClientDataAvailable(fw::TObject* Sender, uint16_t /*Error*/) {
  auto* client = dynamic_cast<TTcpSrvClient*>(Sender);
  if (!client) return;
  FlushIfDue();
  try {
    HandleCommand(client);
  } catch (const std::bad_alloc&) {
    // No memory for its answer: the session goes, the server stays.
    AddToLog("Client " + client->PeerAddr() + ":" + client->PeerPort() +
             " closed: no memory left for its answer");
    client->DropForQueue(false);
  }
}

// ---------------------------------------------------------------------------
// What sessions hold unsent, together

void TFrmMainServer::SessionQueued(TTcpSrvClient* Session, int64_t Bytes) {
  ListForFlush(Session);
  FQueuedEstimate += Bytes;
  if (FTotalQueueLimit > 0 && FQueuedEstimate > FQueueCheckAt) EnforceTotalQueue();
}

void TFrmMainServer::EnforceTotalQueue() {
  if (FTotalQueueLimit <= 0) return;
  std::vector<std::pair<int64_t, TTcpSrvClient*>> held;
  int64_t total = 0;
  for (int i = 0; i < NetSocketServer1->GetClientCount(); ++i) {
    auto* client = dynamic_cast<TTcpSrvClient*>(NetSocketServer1->GetClient(i));
    if (!client || client->QueueOverflowed() || client->State() != wsConnected) continue;
    const int64_t bytes = client->UnsentSize();
    if (bytes == 0) continue;
    total += bytes;
    held.emplace_back(bytes, client);
  }
  if (total > FTotalQueueLimit) {
    std::sort(held.begin(), held.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [bytes, client] : held) {
      if (total <= FTotalQueueLimit) break;
      AddToLog("Client " + client->PeerAddr() + ":" + client->PeerPort() + " closed: more than " +
               fw::IntToStr(FTotalQueueLimit / 1024) +
               " KB waiting to be sent to all clients, the most of it (" +
               fw::IntToStr(bytes / 1024) + " KB) to this one");
      client->DropForQueue(false);
      total -= bytes;
    }
  }
  // Counting every session at each queuing would cost the thread a pass over
  // all of them per record: the next count waits for a further 1/64 of the
  // bound, which is all the bound may be passed by meanwhile.
  FQueuedEstimate = total;
  FQueueCheckAt = std::max(FTotalQueueLimit, total + FTotalQueueLimit / 64);
}

void TFrmMainServer::ListForFlush(TTcpSrvClient* Session) {
  if (Session->FlushSlot >= 0) return;
  Session->FlushSlot = static_cast<int32_t>(FToFlush.size());
  FToFlush.push_back(Session);
}

void TFrmMainServer::UnlistForFlush(TTcpSrvClient* Session) {
  const int32_t slot = Session->FlushSlot;
  if (slot < 0) return;
  VEXA_INVARIANT(static_cast<size_t>(slot) < FToFlush.size() && FToFlush[slot] == Session,
                 "a session listed for the flush knows its place in the list");
  if (static_cast<size_t>(slot) < FToFlush.size() && FToFlush[slot] == Session) {
    FToFlush[slot] = FToFlush.back();
    FToFlush[slot]->FlushSlot = slot;
    FToFlush.pop_back();
  }
  Session->FlushSlot = -1;
}

void TFrmMainServer::FlushSessions() {
  // A session leaves the list once it holds nothing more, or can send no more.
  for (size_t i = 0; i < FToFlush.size();) {
    TTcpSrvClient* session = FToFlush[i];
    // A session that has closed stays listed by the socket server until the
    // server handles its removal; sending to it would fail, and must not
    // cost the others their tick.
    if (session->State() == wsConnected && session->UnsentSize() != 0) {
      try {
        session->Send(nullptr, 0);
      } catch (const std::exception& e) {
        AddToLog("Client exception occured: " + ExceptionText(e));
        session->Close();
      }
    }
    if (i < FToFlush.size() && FToFlush[i] == session &&
        (session->State() != wsConnected || session->UnsentSize() == 0)) {
      UnlistForFlush(session);  // the last takes its place
    } else {
      ++i;
    }
  }
}

int32_t TFrmMainServer::SessionLimit() const {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return FMaxClients;
  // The local channel takes a descriptor for each process that joins it and
  // for each broadcast; sessions must leave it some however many connect.
  int64_t open = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++open;
  const int64_t limit = static_cast<int64_t>(std::min<rlim_t>(r.rlim_cur, INT32_MAX));
  const int64_t reserve = std::clamp<int64_t>(limit / 8, 8, 64);
  // The listener is yet to take one.
  const auto room = static_cast<int32_t>(std::max<int64_t>(limit - open - reserve - 1, 1));
  return FMaxClients > 0 ? std::min(FMaxClients, room) : room;
}

void TFrmMainServer::HandleCommand(TTcpSrvClient* Client) {
  const TServerCommand cmd = ParseServerCommand(Client->ReceiveStr());
  Client->Line = cmd.Line;
  switch (cmd.Kind) {
    case TServerCommandKind::Subscribe:
      if (EnsureTable(cmd.TableID)) {
        uint32_t& requests = Client->TableIDs[cmd.TableID].Requests;
        if (requests < UINT32_MAX) requests++;
        FTables[cmd.TableID]->Subscribe(Client);
      } else {
        AddToLog("Invalid TableID in Subscribe request: " + fw::IntToStr(cmd.TableID));
      }
      Client->SendAck(cmd.TableID, 'S', 0);
      break;
    case TServerCommandKind::Unsubscribe: {
      // Out of the table's list first: the entry holds the session's place there.
      if (TTransTableItem* item = Table(cmd.TableID)) item->Unsubscribe(Client);
      TTcpSrvClient::TSubscription* own = Client->TableIDs.Find(cmd.TableID);
      if (own && (own->Requests == 0 || --own->Requests == 0)) Client->TableIDs.Erase(cmd.TableID);
      Client->SendAck(cmd.TableID, 'U', 0);
      break;
    }
    case TServerCommandKind::Exit: Client->CloseDelayed(); break;
    case TServerCommandKind::Who: {
      // One send for the whole answer: a line per session would be a call
      // into the socket layer per session. The text is made in one buffer
      // kept for the next: thousands of answers, each made and freed, would
      // leave the memory in pieces the next could not use.
      const int count = NetSocketServer1->GetClientCount();
      std::string& answer = FWhoAnswer;
      answer = "There are " + fw::IntToStr(count) + " connected users:\r\n";
      for (int i = count - 1; i >= 0; --i) {
        if (auto* other = dynamic_cast<TTcpSrvClient*>(NetSocketServer1->GetClient(i)))
          answer += other->WhoLine();
      }
      Client->SendStr(answer);
      if (answer.capacity() > (size_t{4} << 20)) std::string().swap(answer);
      break;
    }
    case TServerCommandKind::Unknown:
      if (Client->State() == wsConnected)
        Client->SendStr("Unknown command: '" + cmd.Line + "'\r\n");
      break;
  }
}

}  // namespace vexa
