// Named points inside multi-step file operations (after the journal is durable, between two renames, ...)
// where a test can stop the process to check what the next operation repairs. Without a handler a point
// costs one relaxed atomic load; the program never installs one.
#pragma once

#include <string_view>

namespace quillmere::platform {

using FaultHandler = void (*)(std::string_view point);

// Installs (or with nullptr removes) the process-wide handler.
void set_fault_handler(FaultHandler handler);
void fault_point(std::string_view point);

}  // namespace quillmere::platform
