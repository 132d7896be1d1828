// Bounds the trace lines of one kind: a local program that posts request
// after request must not make the gateway write its log without end. Lines
// that differ only in their digits are one kind; each kind gets Most lines a
// window of WindowMs, and what it had left out is told with the next line of
// it, or by Flush once its window is over.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace vexa {

class TTraceLimit {
public:
  static constexpr uint32_t Most = 20;
  static constexpr uint32_t WindowMs = 1000;

  explicit TTraceLimit(std::function<void(const std::string&)> Emit) : FEmit(std::move(Emit)) {}

  // Emits Text unless its kind had its lines in this window; Now is a tick count.
  void Line(const std::string& Text, uint32_t Now);
  // Tells what each kind whose window is over left out.
  void Flush(uint32_t Now);
  // Some kind has lines left out that are not told yet.
  bool Pending() const { return FPending > 0; }

private:
  struct TKind {
    uint32_t Start = 0;
    uint32_t Shown = 0;
    uint64_t LeftOut = 0;
    std::string Last;  // the last line left out
  };
  void Tell(TKind& K);

  std::function<void(const std::string&)> FEmit;
  std::map<std::string, TKind> FKinds;
  size_t FPending = 0;  // kinds with lines left out
};

}  // namespace vexa
