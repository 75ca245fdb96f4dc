// How the web view draws: with the graphics processor when the machine has one, else in software. Painting in
// software costs far less memory than the compositor's GL surfaces on a software GL renderer (well over 100
// MB more, and several cores busy for a small animation), while a real graphics processor does that work
// cheaply.
#pragma once

#include <filesystem>

namespace quillmere::shell::rules {

// Whether `drm_class` (the kernel's DRM device class, /sys/class/drm) lists a render node whose driver drives
// real or virtualised graphics hardware. Render nodes of the kernel's software-only drivers (virtual GEM and
// virtual KMS) do not count: a GL driver on them renders on the processor.
bool graphics_processor_present(const std::filesystem::path& drm_class = "/sys/class/drm");

}  // namespace quillmere::shell::rules
