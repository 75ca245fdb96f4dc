// Finishing or undoing an interrupted change of a build's installed versions.
//
// Activating a version takes two steps on disk (the staging folder becomes a version folder, then the record
// lists it), so the install first makes a journal naming that folder durable. Every operation that reads or
// changes a build's versions calls `resolve_pending_operation` first, under "runtime.lock", and stops on its
// failure: afterwards the record and the version folders agree again.
#pragma once

#include <expected>

#include "managed/error/managed_error.hpp"
#include "managed/state/paths.hpp"

namespace quillmere::managed {

// No journal: nothing to do. The record lists the journal's folder (ASCII case ignored): the operation
// completed, only the journal goes. Otherwise the folder, if it is there, was never recorded and is removed
// with everything in it (never following a link), then the journal goes. A journal whose install root or
// managed folder no longer exists has nothing left to undo. Every failure keeps the journal, so the next
// operation of the build tries again.
[[nodiscard]] std::expected<void, ManagedError> resolve_pending_operation(const ManagedRoot& root);

}  // namespace quillmere::managed
