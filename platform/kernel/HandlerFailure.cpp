#include "platform/kernel/HandlerFailure.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <typeinfo>

#include "platform/kernel/Kernel.h"

namespace plat {

namespace {

struct Failures {
  std::mutex mu;
  std::set<std::string> told;  // "place/class" of every kind written
  HandlerFailureSink sink;
  std::thread::id sinkThread;
};

Failures& F() {
  static Failures* f = new Failures;  // handlers may fail while statics go
  return *f;
}

// The class name without its namespaces, as the framework's exceptions
// report it.
std::string ClassOf(const std::type_info& type) {
  int status = 0;
  char* dem = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && dem) ? dem : type.name();
  std::free(dem);
  size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

void HandlerFailed(const char* Where) noexcept {
  try {
    std::string cls;
    std::string what;
    try {
      throw;
    } catch (const std::exception& e) {
      cls = ClassOf(typeid(e));
      what = e.what();
    } catch (...) {
      cls = "unknown exception";
    }
    std::string line = std::string("Handler exception in ") + Where + " (logged once): " + cls;
    if (!what.empty()) line += ": " + what;
    HandlerFailureSink sink;
    {
      Failures& f = F();
      std::lock_guard<std::mutex> g(f.mu);
      if (!f.told.insert(std::string(Where) + "/" + cls).second) return;
      if (f.sinkThread == std::this_thread::get_id()) sink = f.sink;
    }
    if (sink) {
      sink(line);
      return;
    }
    OutputDebugString(line);
    if (!std::getenv("VEXA_DEBUG")) {  // the debug output already goes there
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    }
  } catch (...) {
    // The log itself failed (no memory, a failing sink): the caller must go on regardless.
  }
}

HandlerFailureSink SetHandlerFailureSink(HandlerFailureSink sink) {
  Failures& f = F();
  std::lock_guard<std::mutex> g(f.mu);
  f.sinkThread = std::this_thread::get_id();
  std::swap(f.sink, sink);
  return sink;
}

}  // namespace plat
