// Text on the clipboard and the primary selection. On X these are the
// CLIPBOARD and PRIMARY selections, which the program owns while it offers
// text and reads from whichever program owns them; headless, a store of the
// process's own.
#pragma once

#include <string>

namespace plat {

// Offers the text (as copied or cut) on the clipboard.
void SetClipboardText(const std::string& Text);
// The clipboard's text, from this program or another; empty when there is none.
std::string GetClipboardText();
// Offers the text as what is selected now (pasted elsewhere with the middle button).
void SetPrimarySelection(const std::string& Text);
std::string GetPrimarySelection();

}  // namespace plat
