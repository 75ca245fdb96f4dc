#include "hardware/probe.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "hardware/adapter_pass.hpp"
#include "hardware/cpu_level.hpp"
#include "hardware/linux_inventory.hpp"
#include "platform/hardware/cpu_flags.hpp"

namespace quillmere::hardware {
namespace {

// Shared with the collector thread, which may outlive a caller that stopped waiting.
struct Pending {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::optional<std::string> document;
};

std::optional<std::string> collect_with_limit(InventoryCollector collector, std::chrono::milliseconds limit) {
  auto pending = std::make_shared<Pending>();
  try {
    std::thread([pending, collector = std::move(collector)] {
      std::optional<std::string> document;
      try {
        document = collector();
      } catch (...) {
      }
      std::lock_guard lock(pending->mutex);
      pending->document = std::move(document);
      pending->finished = true;
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->done.wait_for(lock, limit, [&] { return pending->finished; })) return std::nullopt;
  return std::move(pending->document);
}

}  // namespace

InventoryCollector linux_collector(std::shared_ptr<const platform::hardware::SystemSources> sources) {
  return [sources = std::move(sources)] { return linux_inventory_document(*sources); };
}

std::expected<HardwareSnapshot, std::string> probe_hardware_inventory(InventoryCollector collector,
                                                                      std::chrono::milliseconds limit) {
  const auto document = collect_with_limit(std::move(collector), limit);
  if (!document) return std::unexpected(std::string(codes::inventory_failed));
  auto snapshot = read_snapshot(*document);
  if (!snapshot) return std::unexpected(std::string(codes::inventory_failed));
  snapshot->x86_64_v3 = meets_x86_64_v3(platform::hardware::cpuid_answers());
  // The collector's adapters come from the PCI bus; the pass reads vendor and device from their ids.
  if (snapshot->gpus) complete_adapters(*snapshot->gpus);
  return std::move(*snapshot);
}

std::expected<HardwareSnapshot, std::string> probe_hardware_blocking(InventoryCollector collector,
                                                                     std::chrono::milliseconds limit) {
  auto snapshot = probe_hardware_inventory(std::move(collector), limit);
  if (!snapshot) return snapshot;
  snapshot->os = "linux-x64";
  snapshot->avx2 = has_avx2(platform::hardware::cpuid_answers());
  return snapshot;
}

}  // namespace quillmere::hardware
