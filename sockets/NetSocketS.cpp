#include "sockets/NetSocketS.h"

#include <algorithm>
#include <atomic>

#include "framework/ScopeGuard.h"
#include "sockets/NetSocketInternal.h"

namespace vexa {

namespace {

// While the process has no descriptor left, accepting is retried on a timer
// whose period doubles up to a second (and at once when a session goes).
constexpr uintptr_t kAcceptRetryTimer = 1;
constexpr plat::UINT kFirstAcceptRetryMs = 50;
constexpr plat::UINT kLastAcceptRetryMs = 1000;

bool OutOfDescriptors(int Error) { return Error == plat::WSAEMFILE || Error == plat::WSAENOBUFS; }
}  // namespace

// ---------------------------------------------------------------------------
// TNetSocketClient

TNetSocketClient::TNetSocketClient(fw::TComponent* AOwner) : TNetSocket(AOwner) {
  std::atomic<int32_t>& next = netsocket::St().nextClientId;
  FClientId = next++;
  if (FClientId <= 0) {
    next = 1;
    FClientId = next++;
  }
  // Owned by a server: listed from creation on.
  if (auto* server = dynamic_cast<TCustomNetSocketServer*>(AOwner)) server->AddClient(this);
}

TNetSocketClient::~TNetSocketClient() {
  Destroying();
  if (auto* server = dynamic_cast<TCustomNetSocketServer*>(Owner())) server->ForgetClient(this);
}

void TNetSocketClient::SendBanner() {
  if (!FBanner.empty()) SendStr(FBanner + "\r\n");
}

void TNetSocketClient::Dup(plat::SOCKET NewHSocket) {
  TNetSocket::Dup(NewHSocket);
  FPeerAddr = TNetSocket::GetPeerAddr();
  FPeerPort = TNetSocket::GetPeerPort();
}

std::string TNetSocketClient::GetPeerAddr() { return FPeerAddr; }

std::string TNetSocketClient::GetPeerPort() { return FPeerPort; }

void TNetSocketClient::DoSessionClosed(uint16_t Error) {
  if (FSessionClosedFlag) return;
  FSessionClosedFlag = true;
  if (FServer) {
    plat::PostMessage(FServer->Handle(), SocketMsgClientClosed, 0, FClientId);
  }
  TNetSocket::DoSessionClosed(Error);
}

// ---------------------------------------------------------------------------
// TCustomNetSocketServer

TCustomNetSocketServer::TCustomNetSocketServer(fw::TComponent* AOwner) : TNetSocket(AOwner) {
  FClientList = std::make_unique<std::vector<TNetSocketClient*>>();
  SetClientClassOf<TNetSocketClient>();
  FBanner = "Welcome to TcpSrv";
  FBannerToBusy = "Sorry, too many clients";
}

TCustomNetSocketServer::~TCustomNetSocketServer() {
  Destroying();
  plat::KillTimer(FWindowHandle, kAcceptRetryTimer);
  // The list is taken out first, so the clients going one by one need not
  // each search it to unlist themselves.
  std::unique_ptr<std::vector<TNetSocketClient*>> clients = std::move(FClientList);
  if (clients) {
    for (auto i = clients->rbegin(); i != clients->rend(); ++i) {
      if (*i) delete *i;
    }
  }
}

void TCustomNetSocketServer::AddClient(TNetSocketClient* Client) {
  // Only an owned client tells the server when it goes, so only it may be listed.
  VEXA_INVARIANT(Client->Owner() == this, "a server lists only the clients it owns");
  if (!FClientList || IsListed(Client)) return;
  Client->FListIndex = FClientList->size();
  FClientList->push_back(Client);
  FClientsById[Client->FClientId] = Client;
}

void TCustomNetSocketServer::RemoveClient(TNetSocketClient* Client) {
  if (!IsListed(Client)) return;
  (*FClientList)[Client->FListIndex] = nullptr;
  Client->FListIndex = SIZE_MAX;
  ++FClientGaps;
  auto byId = FClientsById.find(Client->FClientId);
  if (byId != FClientsById.end() && byId->second == Client) FClientsById.erase(byId);
  if (FClientGaps * 2 > FClientList->size()) CompactClients();
}

void TCustomNetSocketServer::ForgetClient(TNetSocketClient* Client) {
  RemoveClient(Client);
  FForgetting = Client;
  auto done = fw::Finally([&] { FForgetting = nullptr; });
  RemoveComponent(Client);
}

bool TCustomNetSocketServer::IsListed(TNetSocketClient* Client) const {
  return FClientList && Client && Client->FListIndex < FClientList->size() &&
         (*FClientList)[Client->FListIndex] == Client;
}

void TCustomNetSocketServer::CompactClients() {
  if (!FClientList || FClientGaps == 0) return;
  std::erase(*FClientList, nullptr);
  for (size_t i = 0; i < FClientList->size(); ++i) (*FClientList)[i]->FListIndex = i;
  FClientGaps = 0;
}

void TCustomNetSocketServer::Notification(fw::TComponent* AComponent, fw::TOperation Operation) {
  if (Operation == fw::opRemove && AComponent && AComponent == FForgetting) {
    // A client leaving: its siblings hold no reference to it, so telling
    // every owned component (a cost per session at every close) is left out.
    RemoveFreeNotification(AComponent);
    return;
  }
  // Nor does a client coming: no sibling can hold a reference to it yet.
  if (Operation == fw::opInsert && FMakingClient) return;
  TNetSocket::Notification(AComponent, Operation);
  // Insertion is seen by the client itself once it is fully made; removal
  // (freeing by anyone) unlists it here too.
  if (Operation == fw::opRemove) RemoveClient(dynamic_cast<TNetSocketClient*>(AComponent));
}

int32_t TCustomNetSocketServer::GetClientCount() {
  return FClientList ? static_cast<int32_t>(FClientList->size() - FClientGaps) : 0;
}

TNetSocketClient* TCustomNetSocketServer::GetClient(int Index) {
  CompactClients();
  if (!FClientList || Index < 0 || Index >= static_cast<int>(FClientList->size())) return nullptr;
  return (*FClientList)[Index];
}

void TCustomNetSocketServer::DoClientCreate(TNetSocketClient* Client) {
  if (OnClientCreate) OnClientCreate(this, Client);
}

void TCustomNetSocketServer::DoClientConnect(TNetSocketClient* Client, uint16_t Error) {
  if (OnClientConnect) OnClientConnect(this, Client, Error);
}

void TCustomNetSocketServer::DoClientDisconnect(TNetSocketClient* Client, uint16_t Error) {
  if (OnClientDisconnect) OnClientDisconnect(this, Client, Error);
}

void TCustomNetSocketServer::DoSessionAvailable(uint16_t Error) {
  TNetSocket::DoSessionAvailable(Error);
  if (Error != 0) return;
  // The connection is taken before a client is made: a failed accept leaves
  // no client behind.
  plat::SOCKET handle = plat::INVALID_SOCKET;
  if (FState == wsListening) {
    int acceptError = 0;
    handle = TryAccept(acceptError);
    if (handle == plat::INVALID_SOCKET) {
      if (acceptError == plat::WSAEWOULDBLOCK) {
        // Nobody waits: the announcement was a look-alike another program
        // posted (the library's own is answered by the connection it named).
        fw::TellIgnoredOnce("accept announcement of a listening socket with nobody waiting");
      } else if (OutOfDescriptors(acceptError)) {
        StarveAccepts(acceptError);
      } else {
        plat::WSASetLastError(acceptError);
        ReportSocketError("Accept");
      }
      return;
    }
    if (FAcceptStarved) {
      FAcceptStarved = false;
      FAcceptRetryMs = 0;
      plat::KillTimer(FWindowHandle, kAcceptRetryTimer);
    }
  } else {
    handle = Accept();  // reports "not a listening socket"
    if (handle == plat::INVALID_SOCKET) return;
  }
  FClientNum++;
  TNetSocketClient* client = nullptr;
  {
    auto undo = fw::OnFailure([&] {
      // A client that never got its session is freed at once, with the handle.
      if (client && client->HSocket() == handle) handle = plat::INVALID_SOCKET;
      if (client && IsListed(client)) delete client;
      if (handle != plat::INVALID_SOCKET) plat::closesocket(handle);
    });
    {
      FMakingClient = true;
      auto made = fw::Finally([&] { FMakingClient = false; });
      client = ClientClass(this);
    }
    AddClient(client);
    DoClientCreate(client);
    client->SetName(Name() + "Client" + fw::IntToStr(FClientNum));
    client->SetBanner(FBanner);
    client->FServer = this;
    client->Dup(handle);
  }
  if (client->HSocket() != handle) {
    // Dup refused the handle and reported it through the client's OnError.
    plat::closesocket(handle);
    delete client;
    return;
  }
  DoClientConnect(client, Error);
  if (IsListed(client) && client->State() == wsConnected) {
    if (FMaxClients < 1) {
      client->SendBanner();
    } else if (GetClientCount() > FMaxClients) {
      client->SetBanner(FBannerToBusy);
      client->SendBanner();
      client->Close();
    } else {
      client->SendBanner();
    }
  }
}

void TCustomNetSocketServer::ClientClosed(int32_t ClientId) {
  TNetSocketClient* client = nullptr;
  if (auto it = FClientsById.find(ClientId); it != FClientsById.end()) client = it->second;
  // A client freed by its owner meanwhile is no longer listed: nothing to do.
  if (!client) return;
  // Only a client whose session closed posts this; another program's
  // look-alike naming a live one must not end it.
  if (!client->FSessionClosedFlag) {
    fw::TellIgnoredOnce("session-closed message for a session that is open");
    return;
  }
  auto done = fw::Finally([&] {
    delete client;
    ResumeAccepts();  // its descriptor is free again
  });
  DoClientDisconnect(client, 0);
}

void TCustomNetSocketServer::StarveAccepts(int Error) {
  const bool first = !FAcceptStarved;
  FAcceptStarved = true;
  // The waiting connection stays queued and would be announced again at once:
  // no more announcements until the retry.
  Pause();
  FAcceptRetryMs = first || FAcceptRetryMs == 0 ? kFirstAcceptRetryMs
                                                : std::min(FAcceptRetryMs * 2, kLastAcceptRetryMs);
  plat::SetTimer(FWindowHandle, kAcceptRetryTimer, FAcceptRetryMs);
  if (first) {
    // Told once per shortage, not once per attempt.
    plat::WSASetLastError(Error);
    ReportSocketError("Accept");
  }
}

void TCustomNetSocketServer::ResumeAccepts() {
  if (!FAcceptStarved || !FPaused) return;
  plat::KillTimer(FWindowHandle, kAcceptRetryTimer);
  if (FState == wsListening && FHSocket != plat::INVALID_SOCKET) Resume();
}

void TCustomNetSocketServer::WndProc(fw::TMessage& MsgRec) {
  if (MsgRec.Msg == plat::WM_TIMER && static_cast<uintptr_t>(MsgRec.WParam) == kAcceptRetryTimer) {
    try {
      plat::KillTimer(FWindowHandle, kAcceptRetryTimer);
      ResumeAccepts();
    } catch (fw::Exception& E) {
      HandleBgException(E);
    }
    return;
  }
  if (MsgRec.Msg != SocketMsgClientClosed) {
    TNetSocket::WndProc(MsgRec);
    return;
  }
  try {
    ClientClosed(MsgRec.LParam);
  } catch (fw::Exception& E) {
    HandleBgException(E);
  }
}

}  // namespace vexa
