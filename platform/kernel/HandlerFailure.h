// The one path for an exception an event handler lets escape where nothing
// above can take it (a guarded event, a handler run while a socket closes):
// the caller goes on as if the handler had returned, and the failure is
// written once per kind, the place and the exception's class, so a handler
// that fails on every message cannot flood the log.
#pragma once

#include <functional>
#include <string>

namespace plat {

// Call inside a catch block; Where names the event ("OnTrace") or the step
// that raised. Never throws.
void HandlerFailed(const char* Where) noexcept;

// The program's event log: it takes the lines written on the thread that set
// it. Lines of other threads, and every line while no sink is set, go to the
// debug output and standard error. Returns the previous sink.
using HandlerFailureSink = std::function<void(const std::string& line)>;
HandlerFailureSink SetHandlerFailureSink(HandlerFailureSink sink);

}  // namespace plat
