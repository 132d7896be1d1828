// Owns the message layer's process-wide state and its one fork hook.
#include "platform/msg/MsgState.h"

#include <stdlib.h>

#include "platform/kernel/Lifecycle.h"

namespace plat::msgimpl {

namespace {

StateOwner<MsgState> gState{Layer::Msg};

// Runs after the main thread's queue ended (thread-local objects go first),
// for the windows of threads still running.
void AtExit() { St().process.RemoveOwnFiles(); }

}  // namespace

MsgState::MsgState() : table(new Globals) {
  static const bool registered = (atexit(AtExit), true);
  (void)registered;
}

MsgState& St() { return gState.Get(); }
OwnedFds& Fds() { return St().fds; }
Process& Proc() { return St().process; }

void MsgState::PrepareFork() {
  atoms.mu.lock();
  process.PrepareFork();
  fds.PrepareFork();
}

void MsgState::ParentAfterFork() {
  fds.ParentAfterFork();
  process.ParentAfterFork();
  atoms.mu.unlock();
}

MsgState* MsgState::ForChild() {
  fds.ChildAfterFork();
  process.ChildAfterFork();
  atoms.mu.unlock();
  // The parent's windows are not the child's; their table is left alone (its
  // lock may be held by a thread that did not come along).
  table.store(new Globals, std::memory_order_release);
  return this;
}

}  // namespace plat::msgimpl
