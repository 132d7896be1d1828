// The message layer's process-wide state, in one owner (St()); internal to
// this folder. Proc(), Fds() and G() name its parts.
//
// Lock order, as fork's prepare takes them all: the registered-name cache,
// then the process state's (its session, close signals, hooks, courier and
// post quotas, in that order), then the record of descriptors last; code
// never takes one of them while holding one that comes later. The window
// table's lock is not taken for fork: the child gets a table of its own.
// A forked child keeps this state, reset in place under those locks: every
// descriptor the layer made is closed first (MsgFork.h), then it has no
// session registration, courier thread, post accounts or close-request
// queue of its parent's (MsgProcess.h), an empty window table, and the
// registered names it knew (their ids are the session's).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/msg/MsgFork.h"
#include "platform/msg/MsgProcess.h"
#include "platform/msg/MsgWindows.h"

namespace plat::msgimpl {

// Registered names of the current session, by name folded to lower case.
struct AtomCache {
  std::mutex mu;
  std::string session;
  std::unordered_map<std::string, UINT> atoms;
};

struct MsgState {
  MsgState();

  OwnedFds fds;
  Process process;
  AtomCache atoms;
  std::atomic<Globals*> table;  // the window table; never freed, a child's is new

  void PrepareFork();
  void ParentAfterFork();
  MsgState* ForChild();
};

MsgState& St();

}  // namespace plat::msgimpl
