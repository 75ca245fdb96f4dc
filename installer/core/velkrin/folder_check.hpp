// The install-folder check: is the text a well-formed absolute drive or network path, and does the volume
// of its nearest existing ancestor have room? It never creates or opens anything; the file-system questions
// go through a probe so the rules run natively.
#pragma once

#include <cstdint>
#include <optional>

#include "velkrin/types.hpp"

namespace velkrin {

enum class PathKind { Missing, Directory, File };

class FileSystemProbe {
 public:
  virtual ~FileSystemProbe() = default;
  // The absolute form of the text as the system resolves it (a 260-character buffer); nullopt when the
  // system refuses it or it needs more room.
  virtual std::optional<Text> FullPath(const Text& text) = 0;
  virtual PathKind Kind(const Text& path) = 0;
  // Bytes available to the caller on the volume holding this directory; nullopt when the query fails.
  virtual std::optional<uint64_t> FreeBytes(const Text& directory) = 0;
};

struct FolderResult {
  FolderCheck verdict = FolderCheck::Invalid;
  Text fullPath;
  uint64_t freeBytes = 0;
};

FolderResult CheckInstallFolder(const Text& text, uint64_t requiredBytes, FileSystemProbe& probe);

}  // namespace velkrin
