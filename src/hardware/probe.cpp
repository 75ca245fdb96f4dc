#include "hardware/probe.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "hardware/adapter_pass.hpp"
#include "hardware/cpu_level.hpp"
#include "hardware/linux_inventory.hpp"
#include "hardware/windows_inventory.hpp"
#include "platform/hardware/cpu_flags.hpp"

namespace quillmere::hardware {
namespace {

// Shared with the collecting thread, which may outlive a caller that stopped waiting.
template <typename T>
struct Pending {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::optional<T> value;
};

// Runs `collect` on a thread of its own and waits for it until `deadline`: a source that hangs (a file
// system, a driver) answers none instead of holding the caller.
template <typename T>
std::optional<T> collect_until(std::function<std::optional<T>()> collect,
                               std::chrono::steady_clock::time_point deadline) {
  auto pending = std::make_shared<Pending<T>>();
  try {
    std::thread([pending, collect = std::move(collect)] {
      std::optional<T> value;
      try {
        value = collect();
      } catch (...) {
      }
      std::lock_guard lock(pending->mutex);
      pending->value = std::move(value);
      pending->finished = true;
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->done.wait_until(lock, deadline, [&] { return pending->finished; })) return std::nullopt;
  return std::move(pending->value);
}

}  // namespace

InventoryCollector linux_collector(std::shared_ptr<const platform::hardware::SystemSources> sources) {
  return [sources = std::move(sources)] { return linux_inventory_document(*sources); };
}

MachineInventory machine_inventory() {
#ifdef _WIN32
  return {[] { return windows_inventory_document(inventory_time_limit); }, windows_display_adapters};
#else
  return {linux_collector(platform::hardware::rooted_sources("/")), {}};
#endif
}

std::expected<HardwareSnapshot, std::string> probe_hardware_inventory(InventoryCollector collector,
                                                                      std::chrono::milliseconds limit,
                                                                      AdapterSource adapters) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto document = collect_until<std::string>(
      [collector = std::move(collector)]() -> std::optional<std::string> { return collector(); }, deadline);
  if (!document) return std::unexpected(std::string(codes::inventory_failed));
  auto snapshot = read_snapshot(*document);
  if (!snapshot) return std::unexpected(std::string(codes::inventory_failed));
  snapshot->x86_64_v3 = meets_x86_64_v3(platform::hardware::cpuid_answers());
  if (adapters) {
    // A walk that fails, finds nothing or runs past the limit leaves the document's adapters in place.
    auto listed = collect_until<std::vector<GpuAdapterInfo>>(std::move(adapters), deadline);
    if (listed && !listed->empty()) snapshot->gpus = std::move(*listed);
  }
  // Adapters from the PCI bus carry PCI instance ids; the pass reads vendor and device from them.
  if (snapshot->gpus) complete_adapters(*snapshot->gpus);
  return std::move(*snapshot);
}

std::expected<HardwareSnapshot, std::string> probe_hardware_blocking(InventoryCollector collector,
                                                                     std::chrono::milliseconds limit,
                                                                     AdapterSource adapters) {
  auto snapshot = probe_hardware_inventory(std::move(collector), limit, std::move(adapters));
  if (!snapshot) return snapshot;
#ifdef _WIN32
  snapshot->os = "windows-x64";
#else
  snapshot->os = "linux-x64";
#endif
  snapshot->avx2 = has_avx2(platform::hardware::cpuid_answers());
  return snapshot;
}

}  // namespace quillmere::hardware
