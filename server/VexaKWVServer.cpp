#include "server/VexaKWVServer.h"

#include <algorithm>
#include <bit>
#include <locale.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "framework/ComCtrls.h"
#include "platform/kernel/HandlerFailure.h"
#include "platform/kernel/Invariant.h"
#include "platform/kernel/Kernel.h"

namespace vexa {

// ---------------------------------------------------------------------------
// TNotificationRecord

TNotificationRecord TNotificationRecord::FromMessage(int32_t WParam, int32_t LParam) {
  TNotificationRecord r;
  r.Value = WParam;
  const uint32_t l = static_cast<uint32_t>(LParam);
  r.TableID = static_cast<uint8_t>(l & 0xFF);
  r.Code = static_cast<char>((l >> 8) & 0xFF);
  r.Reserved[0] = static_cast<uint8_t>((l >> 16) & 0xFF);
  r.Reserved[1] = static_cast<uint8_t>((l >> 24) & 0xFF);
  return r;
}

TNotificationRecord TNotificationRecord::Ack(uint8_t TableID, char Code, int32_t Value) {
  TNotificationRecord r;
  r.Value = Value;
  r.TableID = TableID;
  r.Code = Code;
  return r;
}

// ---------------------------------------------------------------------------
// TTransTableItem

namespace {

// Counters shown in the table view wrap instead of overflowing.
int32_t Increment(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) + 1u); }

}  // namespace

TTransTableItem::TTransTableItem() : fw::TComponent(nullptr) {}

TTransTableItem::~TTransTableItem() {
  FSubscribers.clear();
  // The row outlives the item while the form closes; it must not point here.
  if (FListItem && FListItem->Data() == this) FListItem->SetData(nullptr);
  FRecords.clear();
  FOpenTransactions.clear();
  FStarts.clear();
}

// Holds after every change: the records lie inside the buffer, every open
// transaction has one start, and no start lies in front of the buffer or past
// its end (records an open transaction still needs are never dropped).
void TTransTableItem::CheckBuffer() const {
  VEXA_INVARIANT(FFront >= 0 && FRecordCount >= 0 && FFront + FRecordCount <= Capacity(),
                 "a table's records lie inside its buffer");
  VEXA_INVARIANT(FStarts.size() == FOpenTransactions.size(),
                 "every open transaction has one start");
  VEXA_INVARIANT(
      FStarts.empty() || (*FStarts.begin() >= FBase && *FStarts.rbegin() <= FBase + FRecordCount),
      "an open transaction's start lies inside the buffer");
}

int32_t TTransTableItem::BufferPosition(int64_t StreamPosition) const {
  return static_cast<int32_t>(std::clamp<int64_t>(StreamPosition - FBase, 0, FRecordCount));
}

std::vector<int32_t> TTransTableItem::TransactionStarts() const {
  std::vector<int32_t> starts;
  for (const auto& [id, open] : FOpenTransactions) starts.push_back(BufferPosition(open.Position));
  return starts;
}

void TTransTableItem::Grow() {
  const int64_t cap = static_cast<int64_t>(FRecords.size());
  int64_t delta = cap > 64 ? cap / 4 : (cap > 8 ? 16 : 4);
  int64_t next = std::min<int64_t>(cap + delta, std::numeric_limits<int32_t>::max());
  if (next <= cap) throw fw::EOutOfResources("Table buffer is full");
  FRecords.resize(static_cast<size_t>(next));
}

int32_t TTransTableItem::AppendRecord(const TNotificationRecord& Rec) {
  if (FFront + FRecordCount == Capacity()) {
    if (FFront > 0 && FFront >= FRecordCount) {
      // The gap is at least as long as what is kept: closing it costs no
      // more than the drops that made it.
      std::memmove(FRecords.data(), FRecords.data() + FFront,
                   static_cast<size_t>(FRecordCount) * sizeof(TNotificationRecord));
      FFront = 0;
    } else {
      Grow();
    }
  }
  FRecords[static_cast<size_t>(FFront + FRecordCount)] = Rec;
  const int32_t index = FRecordCount++;
  CheckBuffer();
  return index;
}

void TTransTableItem::DropFront(int32_t N) {
  if (N <= 0) return;
  N = std::min(N, FRecordCount);
  FFront += N;
  FBase += N;
  FRecordCount -= N;
  if (FRecordCount == 0) FFront = 0;
  CheckBuffer();
}

void TTransTableItem::AddNotification(int32_t WParam, int32_t LParam) {
  AppendRecord(TNotificationRecord::FromMessage(WParam, LParam));
  FMsgCount = Increment(FMsgCount);
  FDirty = true;
}

int32_t TTransTableItem::BeginTransaction(uint32_t Writer) {
  const int32_t id = FNextTransID;
  const int64_t position = FBase + FRecordCount;
  // An id still open from before the ids wrapped keeps its start.
  if (FOpenTransactions.emplace(id, TOpenTransaction{position, Writer, plat::GetTickCount()})
          .second) {
    FStarts.insert(position);
  }
  FNextTransID = id == std::numeric_limits<int32_t>::max() ? 1 : id + 1;
  FTotalTrans = Increment(FTotalTrans);
  FDirty = true;
  CheckBuffer();
  return id;
}

void TTransTableItem::EndTransaction(int32_t Id) {
  auto it = FOpenTransactions.find(Id);
  if (it == FOpenTransactions.end()) return;
  const int32_t start = BufferPosition(it->second.Position);
  const int32_t count = FRecordCount - start;
  if (count > 0) {
    const void* data = FRecords.data() + FFront + start;
    const int32_t bytes = count * static_cast<int32_t>(sizeof(TNotificationRecord));
    for (size_t word = 0; word < FSubscribers.size(); ++word) {
      for (uint64_t bits = FSubscribers[word]; bits != 0; bits &= bits - 1) {
        const auto number =
            static_cast<int32_t>(word * 64 + static_cast<size_t>(std::countr_zero(bits)));
        if (TTcpSrvClient* session = TTcpSrvClient::OfNumber(number))
          session->QueueRecords(data, bytes);
      }
    }
  }
  RemoveTransaction(Id);
}

void TTransTableItem::RemoveTransaction(int32_t Id) {
  auto it = FOpenTransactions.find(Id);
  if (it == FOpenTransactions.end()) return;
  const bool lowest = it == FOpenTransactions.begin();
  auto own = FStarts.find(it->second.Position);
  VEXA_INVARIANT(own != FStarts.end(), "an open transaction's start is kept");
  if (own != FStarts.end()) FStarts.erase(own);
  FOpenTransactions.erase(it);
  if (lowest) {
    // Records in front of every other open transaction's start belong to none
    // of them. Normally that is the start of the next id; after the ids wrap
    // round the lowest start can stand further back, so take the smallest.
    DropFront(FStarts.empty() ? FRecordCount : BufferPosition(*FStarts.begin()));
  }
  FDirty = true;
  CheckBuffer();
}

int32_t TTransTableItem::RollBackOrphans(const std::function<bool(uint32_t)>& Gone) {
  std::vector<int32_t> orphans;
  for (const auto& [id, open] : FOpenTransactions) {
    if (open.Writer != 0 && Gone(open.Writer)) orphans.push_back(id);
  }
  for (int32_t id : orphans) RemoveTransaction(id);
  return static_cast<int32_t>(orphans.size());
}

int32_t TTransTableItem::RollBackStale(uint32_t NowMs, const TStaleEvent& Told) {
  struct TStale {
    int32_t Id;
    uint32_t Writer;
    std::string Why;
  };
  std::vector<TStale> stale;
  for (const auto& [id, open] : FOpenTransactions) {
    if (FBase + FRecordCount - open.Position > MaxOpenRecords) {
      stale.push_back(
          {id, open.Writer, "while more than " + std::to_string(MaxOpenRecords) + " records came"});
    } else if (NowMs - open.Opened > MaxOpenMs) {
      stale.push_back(
          {id, open.Writer, "for more than " + std::to_string(MaxOpenMs / 1000) + " seconds"});
    }
  }
  for (const TStale& t : stale) {
    RemoveTransaction(t.Id);
    if (Told) Told(t.Id, t.Writer, t.Why);
  }
  return static_cast<int32_t>(stale.size());
}

uint32_t TTransTableItem::WriterOf(int32_t Id) const {
  auto it = FOpenTransactions.find(Id);
  return it == FOpenTransactions.end() ? 0 : it->second.Writer;
}

bool TTransTableItem::Marked(int32_t Number) const {
  const size_t word = static_cast<size_t>(Number) / 64;
  return word < FSubscribers.size() && (FSubscribers[word] >> (Number % 64) & 1) != 0;
}

void TTransTableItem::Subscribe(TTcpSrvClient* Session) {
  TTcpSrvClient::TSubscription& own = Session->TableIDs[TableID];
  VEXA_INVARIANT(own.Listed == Marked(Session->Number()),
                 "a table marks exactly the sessions that list it as subscribed");
  if (own.Listed) return;
  const size_t word = static_cast<size_t>(Session->Number()) / 64;
  if (word >= FSubscribers.size()) FSubscribers.resize(word + 1);
  FSubscribers[word] |= uint64_t{1} << (Session->Number() % 64);
  ++FSubscriberCount;
  own.Listed = true;
  FDirty = true;
}

void TTransTableItem::Leave(TTcpSrvClient* Session, bool& Listed) {
  VEXA_INVARIANT(Listed == Marked(Session->Number()),
                 "a table marks exactly the sessions that list it as subscribed");
  if (!Listed) return;
  FSubscribers[static_cast<size_t>(Session->Number()) / 64] &=
      ~(uint64_t{1} << (Session->Number() % 64));
  --FSubscriberCount;
  Listed = false;
  FDirty = true;
}

bool TTransTableItem::Unsubscribe(TTcpSrvClient* Session) {
  TTcpSrvClient::TSubscription* own = Session->TableIDs.Find(TableID);
  if (!own || !own->Listed) return false;
  Leave(Session, own->Listed);
  if (FListItem) {
    fw::TStrings* cells = FListItem->SubItems();
    while (cells->Count() < 4) cells->Add("");
    cells->Put(3, fw::IntToStr(static_cast<int64_t>(SubscriberCount())));
  }
  return true;
}

void TTransTableItem::RefreshRow() {
  if (!FDirty || !FListItem) return;
  fw::TStrings* cells = FListItem->SubItems();
  while (cells->Count() < 4) cells->Add("");
  cells->Put(0, fw::IntToStr(FMsgCount));
  cells->Put(1, fw::IntToStr(FTotalTrans));
  cells->Put(2, fw::IntToStr(FRecordCount));
  cells->Put(3, fw::IntToStr(static_cast<int64_t>(SubscriberCount())));
}

// ---------------------------------------------------------------------------
// TTcpSrvClient

TTcpSrvClient::TSubscription* TTcpSrvClient::TSubscriptions::Find(int32_t Table) {
  if (Table < 0 || Table > 255) return nullptr;
  const auto& block = FBlocks[static_cast<size_t>(Table) / kBlock];
  if (!block) return nullptr;
  TSubscription& sub = (*block)[static_cast<size_t>(Table) % kBlock];
  return Listed(sub) ? &sub : nullptr;
}

TTcpSrvClient::TSubscription& TTcpSrvClient::TSubscriptions::operator[](int32_t Table) {
  VEXA_INVARIANT(Table >= 0 && Table <= 255, "a session lists only tables 0..255");
  auto& block = FBlocks[static_cast<size_t>(Table & 255) / kBlock];
  if (!block) block = std::make_unique<std::array<TSubscription, kBlock>>();
  return (*block)[static_cast<size_t>(Table & 255) % kBlock];
}

void TTcpSrvClient::TSubscriptions::Erase(int32_t Table) {
  if (TSubscription* sub = Find(Table)) *sub = TSubscription{};
}

void TTcpSrvClient::TSubscriptions::Clear() {
  for (auto& block : FBlocks) block.reset();
}

std::vector<std::pair<int32_t, TTcpSrvClient::TSubscription>>
TTcpSrvClient::TSubscriptions::Entries() {
  std::vector<std::pair<int32_t, TSubscription>> out;
  ForEach([&](int32_t table, const TSubscription& sub) { out.emplace_back(table, sub); });
  return out;
}

namespace {

// The live sessions by number, and the numbers free again (the server's
// sessions all live on its one thread).
struct TSessionNumbers {
  std::vector<TTcpSrvClient*> Of;
  std::vector<int32_t> Free;
};

TSessionNumbers& SessionNumbers() {
  static TSessionNumbers numbers;
  return numbers;
}

}  // namespace

TTcpSrvClient::TTcpSrvClient(fw::TComponent* AOwner) : TNetSocketClient(AOwner) {
  TSessionNumbers& n = SessionNumbers();
  if (n.Free.empty()) {
    FNumber = static_cast<int32_t>(n.Of.size());
    n.Of.push_back(this);
  } else {
    FNumber = n.Free.back();
    n.Free.pop_back();
    n.Of[static_cast<size_t>(FNumber)] = this;
  }
}

TTcpSrvClient::~TTcpSrvClient() {
  if (OnDestroy) {
    try {
      OnDestroy(this);
    } catch (...) {
      plat::HandlerFailed("OnDestroy");
    }
  }
  // The server's tables let go of it in OnDestroy, before its number is free.
  TSessionNumbers& n = SessionNumbers();
  n.Of[static_cast<size_t>(FNumber)] = nullptr;
  n.Free.push_back(FNumber);
}

TTcpSrvClient* TTcpSrvClient::OfNumber(int32_t N) {
  const TSessionNumbers& n = SessionNumbers();
  return N >= 0 && static_cast<size_t>(N) < n.Of.size() ? n.Of[static_cast<size_t>(N)] : nullptr;
}

void TTcpSrvClient::SendAck(int32_t ATableID, char Code, int32_t Value) {
  if (ATableID < 0 || ATableID > 255) throw ERangeError("Range check error");
  const TNotificationRecord rec =
      TNotificationRecord::Ack(static_cast<uint8_t>(ATableID), Code, Value);
  QueueRecords(&rec, static_cast<int32_t>(sizeof(rec)));
  Send(nullptr, 0);
}

void TTcpSrvClient::QueueRecords(const void* Data, int32_t Len) {
  if (Len <= 0 || !RoomFor(Len)) return;
  try {
    QueueSendData(Data, Len);
  } catch (const std::bad_alloc&) {
    DropForQueue();
    return;
  }
  if (OnQueued) OnQueued(Len);
}

int32_t TTcpSrvClient::Send(const void* Data, int32_t Len) {
  if (FQueueOverflowed) return -1;
  if (Len > 0 && !RoomFor(Len)) return -1;
  int32_t sent = -1;
  try {
    sent = TNetSocketClient::Send(Data, Len);
  } catch (const std::bad_alloc&) {
    DropForQueue();
    return -1;
  }
  if (Len > 0 && OnQueued) OnQueued(Len);
  return sent;
}

const std::string& TTcpSrvClient::WhoLine() {
  if (FWhoLine.empty() || FWhoTime != ConnectTime) {
    FWhoTime = ConnectTime;
    FWhoLine = PeerAddr() + ":" + PeerPort() + " " + ConnectTimeText(ConnectTime) + "\r\n";
  }
  return FWhoLine;
}

bool TTcpSrvClient::RoomFor(int64_t Len) {
  if (FQueueOverflowed) return false;
  if (SendQueueLimit <= 0 || QueuedSize() + Len <= SendQueueLimit) return true;
  DropForQueue();
  return false;
}

void TTcpSrvClient::DropForQueue(bool Notify) {
  if (FQueueOverflowed) return;
  FQueueOverflowed = true;
  if (Notify && OnQueueOverflow) {
    try {
      OnQueueOverflow(this);
    } catch (...) {
      plat::HandlerFailed("OnQueueOverflow");
    }
  }
  // Abort drops the queue at once; the server frees the session from its
  // message loop as after any other close.
  try {
    Abort();
  } catch (...) {
    plat::HandlerFailed("Abort");
  }
}

// ---------------------------------------------------------------------------
// Commands

namespace {

// The table number of an S or U line: blanks, then decimal digits with an
// optional minus, up to the end of the line. Anything else (a sign of plus,
// hex, tabs, trailing blanks, bytes behind the digits, a value beyond 32
// bits) is not a number and reads as 0.
int32_t CommandNumber(const std::string& Text) {
  size_t i = 0;
  while (i < Text.size() && Text[i] == ' ') i++;
  bool negative = false;
  if (i < Text.size() && Text[i] == '-') {
    negative = true;
    i++;
  }
  if (i == Text.size()) return 0;
  int64_t value = 0;
  for (; i < Text.size(); i++) {
    const char c = Text[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return 0;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(value);
}

}  // namespace

TServerCommand ParseServerCommand(const std::string& Received) {
  TServerCommand cmd;
  cmd.Line = fw::UpperCase(Received);
  while (!cmd.Line.empty() && (cmd.Line.back() == '\r' || cmd.Line.back() == '\n'))
    cmd.Line.pop_back();
  if (!cmd.Line.empty() && (cmd.Line[0] == 'S' || cmd.Line[0] == 'U')) {
    cmd.Kind = cmd.Line[0] == 'S' ? TServerCommandKind::Subscribe : TServerCommandKind::Unsubscribe;
    cmd.TableID = CommandNumber(cmd.Line.substr(1));
  } else if (fw::SameText(cmd.Line, "exit")) {
    cmd.Kind = TServerCommandKind::Exit;
  } else if (fw::SameText(cmd.Line, "who")) {
    cmd.Kind = TServerCommandKind::Who;
  }
  return cmd;
}

namespace {

// The locale's time formatting, or 0 for the C locale: its own short date
// has a two-digit year, while "who" has always shown four.
locale_t TimeLocale(const std::string& Name) {
  if (Name.empty() || Name == "C" || Name == "POSIX" || Name.rfind("C.", 0) == 0)
    return locale_t(0);
  return newlocale(LC_TIME_MASK, Name.c_str(), locale_t(0));  // 0 when not installed
}

std::string LocaleText(const char* Format, fw::TDateTime Value, locale_t Loc) {
  int y, mo, d, h, mi, s, ms;
  fw::DecodeDate(Value, y, mo, d);
  fw::DecodeTime(Value, h, mi, s, ms);
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  std::tm day = t;
  timegm(&day);  // fills in the weekday and the day of the year for names and numbers
  t.tm_wday = day.tm_wday;
  t.tm_yday = day.tm_yday;
  char buf[256];
  size_t n = strftime_l(buf, sizeof buf, Format, &t, Loc);
  return std::string(buf, n);
}

std::string ConnectTimeIn(fw::TDateTime Value, locale_t Loc) {
  double whole = 0;
  bool midnight = std::modf(Value, &whole) == 0.0;
  if (!Loc)
    return midnight ? fw::DateToStr(Value) : fw::DateToStr(Value) + " " + fw::TimeToStr(Value);
  std::string date = LocaleText("%x", Value, Loc);
  return midnight ? date : date + " " + LocaleText("%X", Value, Loc);
}

}  // namespace

std::string ConnectTimeText(fw::TDateTime Value) {
  // Read once: the locale the program was started in.
  static const locale_t Loc = [] {
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"})
      if (const char* v = std::getenv(var); v && *v) return TimeLocale(v);
    return locale_t(0);
  }();
  return ConnectTimeIn(Value, Loc);
}

std::string ConnectTimeText(fw::TDateTime Value, const std::string& LocaleName) {
  locale_t loc = TimeLocale(LocaleName);
  std::string text = ConnectTimeIn(Value, loc);
  if (loc) freelocale(loc);
  return text;
}

}  // namespace vexa
