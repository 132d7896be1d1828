// The clipboard and the primary selection: kept in the process, and offered
// through the display when it has selections (X).
#include <mutex>

#include "platform/display/Clipboard.h"
#include "platform/display/DisplayInternal.h"

namespace plat {

namespace {

struct Store {
  std::mutex mu;
  std::string text[2];  // clipboard, primary
};

Store& Kept() {
  static Store s;
  return s;
}

void Offer(bool primary, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(Kept().mu);
    Kept().text[primary] = text;
  }
  if (display::State* s = display::Mine()) s->backend->OwnSelection(primary, text);
}

std::string Take(bool primary) {
  std::string text;
  if (display::State* s = display::Mine(); s && s->backend->ReadSelection(primary, &text))
    return text;
  std::lock_guard<std::mutex> lock(Kept().mu);
  return Kept().text[primary];
}

}  // namespace

void SetClipboardText(const std::string& Text) { Offer(false, Text); }
std::string GetClipboardText() { return Take(false); }
void SetPrimarySelection(const std::string& Text) { Offer(true, Text); }
std::string GetPrimarySelection() { return Take(true); }

}  // namespace plat
