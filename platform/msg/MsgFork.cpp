// The layer's record of its descriptors: every descriptor it made is closed
// at once in a child of fork.
#include "platform/msg/MsgFork.h"

#include <unistd.h>


namespace plat::msgimpl {

// Only this thread exists now; nothing but closing is done here.
void OwnedFds::ChildAfterFork() {
  for (size_t w = 0; w < bits_.size(); ++w) {
    for (uint64_t b = bits_[w]; b != 0; b &= b - 1) {
      close(static_cast<int>(w * 64 + static_cast<size_t>(__builtin_ctzll(b))));
    }
    bits_[w] = 0;
  }
  mu_.unlock();
}

void OwnedFds::Note(int fd) {
  size_t w = static_cast<size_t>(fd) / 64;
  if (w >= bits_.size()) bits_.resize(w + 1, 0);
  bits_[w] |= uint64_t{1} << (fd % 64);
}

void OwnedFds::Close(int fd) {
  if (fd < 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  close(fd);
  size_t w = static_cast<size_t>(fd) / 64;
  if (w < bits_.size()) bits_[w] &= ~(uint64_t{1} << (fd % 64));
}

}  // namespace plat::msgimpl
