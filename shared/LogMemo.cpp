#include "shared/LogMemo.h"

#include <unistd.h>

#include <cstdio>

#include "framework/Forms.h"
#include "framework/ScopeGuard.h"

namespace vexa {

void AddLogLine(fw::TStrings* Lines, const std::string& Text, int Most) {
  Lines->BeginUpdate();
  auto ended = fw::Finally([&] { Lines->EndUpdate(); });
  if (Lines->Count() > Most) {
    for (int i = 0; i < 50; ++i) Lines->Delete(0);
  }
  Lines->Add(Text);
}

void EchoLogLine(const std::string& Text) {
  static const bool kept = isatty(STDOUT_FILENO) == 0;
  if (fw::DisplayAvailable() && !kept) return;
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace vexa
