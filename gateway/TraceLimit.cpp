#include "gateway/TraceLimit.h"

namespace vexa {

namespace {

// Kinds kept at most; past it, those with nothing left out are forgotten.
constexpr size_t kMostKinds = 256;

}  // namespace

void TTraceLimit::Tell(TKind& K) {
  if (K.LeftOut == 0) return;
  const std::string text =
      std::to_string(K.LeftOut) + " more lines like \"" + K.Last + "\" left out";
  K.LeftOut = 0;
  K.Last.clear();
  --FPending;
  FEmit(text);
}

void TTraceLimit::Line(const std::string& Text, uint32_t Now) {
  std::string kind;
  for (char c : Text) {
    if (c < '0' || c > '9') kind += c;
  }
  if (FKinds.size() >= kMostKinds && FKinds.find(kind) == FKinds.end()) {
    for (auto it = FKinds.begin(); it != FKinds.end();) {
      it = it->second.LeftOut == 0 ? FKinds.erase(it) : std::next(it);
    }
  }
  TKind& k = FKinds[kind];
  if (k.Shown == 0 || Now - k.Start >= WindowMs) {
    k.Start = Now;
    k.Shown = 0;
    Tell(k);
  }
  if (k.Shown >= Most) {
    if (k.LeftOut++ == 0) ++FPending;
    k.Last = Text;
    return;
  }
  ++k.Shown;
  FEmit(Text);
}

void TTraceLimit::Flush(uint32_t Now) {
  for (auto& [kind, k] : FKinds) {
    if (k.LeftOut > 0 && Now - k.Start >= WindowMs) Tell(k);
  }
}

}  // namespace vexa
