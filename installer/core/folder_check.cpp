/*
 * Decides whether a typed folder can take the install. The text is filtered, expanded to a full
 * path by the probe and checked part by part; then the nearest existing folder above it supplies
 * the free space to compare with the need. Bad text returns early with the verdict untouched,
 * while trouble met on disk gives Unknown.
 */
#include "velkrin/folder_check.hpp"

#include <string_view>

namespace velkrin {

namespace {

bool HasForbiddenCharacter(const Text& text) {
  return text.find_first_of(u"\"<>|?*\r\n\t") != Text::npos;
}

enum class Form { Bad, Drive, Network };

Form FormOf(const Text& text) {
  // A bare root such as "C:\" is too short to pass; "C:\A" is the shortest drive path that does.
  if (text.size() > 3 && text[1] == u':' && text[2] == u'\\') return Form::Drive;
  const std::u16string_view view(text);
  if (view.starts_with(u"\\\\") && !view.starts_with(u"\\\\.\\") && !view.starts_with(u"\\\\?\\")) {
    return Form::Network;
  }
  return Form::Bad;
}

// The prefix skips the root, 3 characters for "C:\" and 2 for "\\", so the drive's own colon is
// not rejected. Windows drops trailing dots and spaces, so such a name would differ on disk.
bool ComponentsValid(const Text& path, size_t prefix) {
  size_t start = prefix;
  while (true) {
    const size_t end = path.find(u'\\', start);
    const std::u16string_view part =
        std::u16string_view(path).substr(start, end == Text::npos ? Text::npos : end - start);
    if (part.empty() || part.back() == u'.' || part.back() == u' ') return false;
    if (part.find(u':') != std::u16string_view::npos) return false;
    if (end == Text::npos) return true;
    start = end + 1;
  }
}

}  // namespace

FolderResult CheckInstallFolder(const Text& text, uint64_t requiredBytes, FileSystemProbe& probe) {
  FolderResult result;
  if (text.empty() || text.size() > static_cast<size_t>(MaxFolderChars)) return result;
  if (HasForbiddenCharacter(text)) return result;
  const Form form = FormOf(text);
  if (form == Form::Bad) return result;

  std::optional<Text> full = probe.FullPath(text);
  if (!full || full->empty() || full->size() > static_cast<size_t>(MaxFolderChars)) return result;
  result.fullPath = *full;
  while (result.fullPath.size() > 3 && result.fullPath.back() == u'\\') result.fullPath.pop_back();
  // Text like "C:\.." passes the first test but can expand to a bare root.
  if (result.fullPath.size() <= 3) return result;
  if (!ComponentsValid(result.fullPath, form == Form::Drive ? 3 : 2)) return result;

  Text probePath = result.fullPath;
  while (true) {
    switch (probe.Kind(probePath)) {
      case PathKind::Directory: {
        const std::optional<uint64_t> free = probe.FreeBytes(probePath);
        if (!free) {
          result.verdict = FolderCheck::Unknown;
          return result;
        }
        result.freeBytes = *free;
        result.verdict = *free < requiredBytes ? FolderCheck::NotEnoughSpace : FolderCheck::Ok;
        return result;
      }
      case PathKind::File:
        result.verdict = FolderCheck::Unknown;
        return result;
      case PathKind::Missing: {
        const size_t slash = probePath.rfind(u'\\');
        const bool cannotWalk =
            slash == Text::npos || probePath.size() <= 3 || (form == Form::Network && slash <= 2);
        if (cannotWalk) {
          result.verdict = FolderCheck::Unknown;
          return result;
        }
        // "C:\Games\App" shortens to "C:\Games", then to "C:\". The root keeps its backslash
        // because "C:" alone means the drive's current folder.
        probePath.resize(form == Form::Drive && slash == 2 ? 3 : slash);
        break;
      }
    }
  }
}

}  // namespace velkrin
