/*
 * Walks the DXGI adapters in order and turns each into plain values. For a hardware adapter it
 * also asks the graphics kernel for the type bits and tries to make a Direct3D 12 device, whose
 * feature answers are read while that device is alive. Entry points are looked up at run time:
 * without the DXGI factory there is no answer at all, while a missing Direct3D or kernel entry
 * only leaves its own fields unset.
 */
#include <windows.h>
// After windows.h, which they need.
#include <d3d12.h>
#include <dxgi.h>

#include <cstring>

#include "platform/hardware/display_adapters.hpp"
#include "platform/wide_windows.hpp"

namespace quillmere::platform::hardware {

namespace {

constexpr HRESULT not_found = static_cast<HRESULT>(0x887A0002);    // DXGI_ERROR_NOT_FOUND
constexpr HRESULT unsupported = static_cast<HRESULT>(0x887A0004);  // DXGI_ERROR_UNSUPPORTED

std::error_code hresult_error(HRESULT result) {
  return {static_cast<int>(result), std::system_category()};
}

// The system's libraries, loaded once from the system folder only and kept for the process.
HMODULE system_library(const wchar_t* name) {
  return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// A null library and a name the library does not export both give null, so callers need to test
// only the function pointer.
template <typename Function>
Function entry(HMODULE library, const char* name) {
  return library ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)))
                 : nullptr;
}

// Owns one COM reference and releases it at the end of the scope, on early returns too. Copying is
// deleted because two owners would release the same reference twice. out() does not release what
// is already held, so it is for an empty owner.
template <typename T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
  T** out() { return &p; }
};

// The kernel's adapter query, named by what the system's graphics kernel interface takes.
using KernelHandle = UINT;
// This struct and the two below are handed to the system by address, so the order and width of
// their fields must not change.
struct OpenFromLuid {
  LUID luid;
  KernelHandle adapter;
};
struct QueryAdapter {
  KernelHandle adapter;
  UINT type;
  void* data;
  UINT size;
};
struct CloseAdapter {
  KernelHandle adapter;
};
constexpr UINT adapter_type_query = 15;  // KMTQAITYPE_ADAPTERTYPE

std::optional<std::uint32_t> kernel_adapter_type(const LUID& luid) {
  static const HMODULE gdi = system_library(L"gdi32.dll");
  using Open = LONG(APIENTRY*)(OpenFromLuid*);
  using Query = LONG(APIENTRY*)(const QueryAdapter*);
  using Close = LONG(APIENTRY*)(const CloseAdapter*);
  static const auto open = entry<Open>(gdi, "D3DKMTOpenAdapterFromLuid");
  static const auto query = entry<Query>(gdi, "D3DKMTQueryAdapterInfo");
  static const auto close = entry<Close>(gdi, "D3DKMTCloseAdapter");
  if (!open || !query || !close) return std::nullopt;
  OpenFromLuid opened{luid, 0};
  // The status is a signed value whose negative range means failure; zero and above count as
  // success.
  if (open(&opened) < 0) return std::nullopt;
  std::uint32_t type = 0;
  const QueryAdapter request{opened.adapter, adapter_type_query, &type, sizeof type};
  const bool answered = query(&request) >= 0;
  // Closed before the answer is judged, so a failed query does not leave the adapter handle open.
  const CloseAdapter closing{opened.adapter};
  close(&closing);
  if (!answered) return std::nullopt;
  return type;
}

// One feature query into a buffer of the feature's documented size, read as 32-bit fields.
struct Feature {
  // Fifteen 32-bit fields make 60 bytes, the largest size asked for below (OPTIONS). A query with
  // a larger size needs a longer array first, or the call would write past it.
  std::uint32_t fields[15] = {};
  bool answered = false;
  Feature(ID3D12Device* device, int feature, UINT size) {
    answered = SUCCEEDED(device->CheckFeatureSupport(static_cast<D3D12_FEATURE>(feature), fields, size));
  }
  std::optional<std::uint32_t> field(std::size_t i) const {
    return answered ? std::optional<std::uint32_t>(fields[i]) : std::nullopt;
  }
};

// Each query gives the feature number, its size in bytes and the field wanted: OPTIONS12 is 12
// bytes, so fields 0 to 2 exist and field 1 is the one at byte 4. A failed query leaves only its
// own answer empty.
void read_features(ID3D12Device* device, AdapterAnswers& out) {
  out.enhanced_barriers = Feature(device, 41, 12).field(1);     // OPTIONS12
  out.resource_binding_tier = Feature(device, 0, 60).field(4);  // OPTIONS
  if (const Feature waves(device, 8, 24); waves.answered)       // OPTIONS1
    out.wave_lanes = WaveLanes{waves.fields[0] != 0, waves.fields[1], waves.fields[2]};
  out.mesh_shader_tier = Feature(device, 32, 8).field(0);  // OPTIONS7
  out.barycentrics = Feature(device, 21, 20).field(4);     // OPTIONS3
  out.raytracing_tier = Feature(device, 27, 12).field(2);  // OPTIONS5
  // The runtime rejects a shader model newer than it knows; the first one it accepts tells the highest.
  for (std::uint32_t model = 0x69; model >= 0x60; --model) {
    // Set anew each round because the call writes its answer into it. If 0x69 and 0x68 are refused
    // and 0x67 is accepted but comes back as 0x65, then 0x65 is stored; if all ten are refused,
    // the answer stays none.
    std::uint32_t highest = model;
    if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &highest, sizeof highest))) {
      out.shader_model = highest;
      break;
    }
  }
}

}  // namespace

std::expected<std::vector<AdapterAnswers>, std::error_code> read_display_adapters() {
  static const HMODULE dxgi = system_library(L"dxgi.dll");
  static const HMODULE d3d12 = system_library(L"d3d12.dll");
  using CreateFactory = HRESULT(WINAPI*)(REFIID, void**);
  static const auto create_factory = entry<CreateFactory>(dxgi, "CreateDXGIFactory1");
  static const auto create_device = entry<PFN_D3D12_CREATE_DEVICE>(d3d12, "D3D12CreateDevice");
  // Only the factory is required. Without D3D12CreateDevice the walk still runs and each hardware
  // adapter keeps its device state at failed.
  if (!create_factory) return std::unexpected(std::make_error_code(std::errc::function_not_supported));
  Com<IDXGIFactory1> factory;
  if (const HRESULT made = create_factory(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.out()));
      FAILED(made) || !factory.p)
    return std::unexpected(hresult_error(made));

  std::vector<AdapterAnswers> adapters;
  for (UINT index = 0;; ++index) {
    Com<IDXGIAdapter1> adapter;
    const HRESULT listed = factory.p->EnumAdapters1(index, adapter.out());
    // Running past the last index is the normal end of the walk; any other failure discards the
    // adapters gathered so far.
    if (listed == not_found) break;
    if (FAILED(listed)) return std::unexpected(hresult_error(listed));
    DXGI_ADAPTER_DESC1 desc{};
    if (const HRESULT described = adapter.p->GetDesc1(&desc); FAILED(described))
      return std::unexpected(hresult_error(described));
    AdapterAnswers answers;
    answers.index = index;
    // The length is bounded by the 128-character array, so a description without a NUL is not read
    // beyond its end.
    answers.description = from_wide(std::wstring_view(desc.Description, ::wcsnlen(desc.Description, 128)));
    answers.vendor_id = desc.VendorId;
    answers.device_id = desc.DeviceId;
    answers.dedicated_video_memory = desc.DedicatedVideoMemory;
    answers.software = (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0;
    // Software adapters skip both queries and keep the defaults: no kernel type, and a device
    // state of failed although no device was tried.
    if (!answers.software) {
      answers.kernel_adapter_type = kernel_adapter_type(desc.AdapterLuid);
      if (create_device) {
        Com<ID3D12Device> device;
        const HRESULT made = create_device(adapter.p, D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device),
                                           reinterpret_cast<void**>(device.out()));
        if (SUCCEEDED(made) && device.p) {
          answers.device = DeviceCreation::created;
          read_features(device.p, answers);
        } else {
          answers.device = made == unsupported ? DeviceCreation::unsupported : DeviceCreation::failed;
        }
      }
    }
    adapters.push_back(std::move(answers));
  }
  return adapters;
}

}  // namespace quillmere::platform::hardware
