/*
 * Keeps one process-wide handler, null at the start, and passes it the name of the point reached.
 */
#include "platform/fault_point.hpp"

#include <atomic>

namespace quillmere::platform {
namespace {
std::atomic<FaultHandler> handler{nullptr};
}

void set_fault_handler(FaultHandler h) {
  handler.store(h, std::memory_order_release);
}

void fault_point(std::string_view point) {
  // Loaded once, so the pointer tested is the pointer called even if the handler is removed
  // meanwhile.
  if (FaultHandler h = handler.load(std::memory_order_relaxed)) h(point);
}

}  // namespace quillmere::platform
