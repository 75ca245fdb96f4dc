/*
 * Assembles the launcher's identity, window title, security policy and permissions into one
 * AppContext, from config constants, literals and the rules helpers. The icon is painted pixel by
 * pixel, and the version text is parsed into three numbers. That parse is the one step whose error
 * goes back to the caller, and the half-filled context is then dropped.
 */
#include "shell/app_context.hpp"

#include <charconv>
#include <cmath>

#include "config/config.hpp"
#include "shell/rules/content_policy.hpp"

namespace quillmere::shell {
namespace {

// The emblem: a light ring with a tail on the window's dark colour, drawn here so no image file is needed.
Icon draw_icon(int size) {
  Icon icon{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size * 4))};
  // At size 32 the centre is 15.5, between pixels 15 and 16, and the ring covers distances 8.96 to
  // 13.44.
  const double c = (size - 1) / 2.0, outer = size * 0.42, inner = size * 0.28;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double d = std::hypot(x - c, y - c);
      const bool ring = d <= outer && d >= inner;
      // A diagonal band from the centre to the lower right: at size 32 the two offsets differ by
      // less than 2.56, up to radius 16.
      const bool tail = x > c && y > c && std::abs((x - c) - (y - c)) < size * 0.08 && d <= size * 0.5;
      std::uint8_t* p = &icon.rgba[static_cast<std::size_t>((y * size + x) * 4)];
      if (ring || tail) {
        p[0] = 0x9f, p[1] = 0xb4, p[2] = 0xff, p[3] = 0xff;
      } else if (d <= size * 0.5) {
        // Pixels beyond this disc keep the vector's zeros and stay transparent.
        p[0] = 0x0c, p[1] = 0x0d, p[2] = 0x1b, p[3] = 0xff;
      }
    }
  }
  return icon;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? text.find('.') : text.size();
    if (end == std::string_view::npos || end == 0)
      return std::unexpected("not a semantic version: " + std::string(text));
    const std::string_view digits = text.substr(0, end);
    if (digits.size() > 1 && digits[0] == '0')
      return std::unexpected("leading zero in version " + std::string(text));
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *parts[i]);
    // The pointer check rejects a suffix such as "3-rc1"; ec rejects a missing digit or a number
    // over 64 bits.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) {
      return std::unexpected("not a semantic version: " + std::string(text));
    }
    text.remove_prefix(i < 2 ? end + 1 : end);
  }
  return v;
}

std::expected<AppContext, std::string> build_app_context() {
  AppContext ctx;
  ctx.product_name = std::string(config::product_name);
  ctx.version_text = std::string(config::version);
  ctx.application_id = std::string(config::application_id);
  ctx.package_name = "quillmere";
  ctx.window.title = ctx.product_name;
  ctx.scheme = "quillmere";
  ctx.host = "app";
  ctx.release_policy = rules::release_policy(config::service_origin);
  ctx.updater_settings = "{\"endpoints\":[\"https://" + std::string(config::update_host) +
                         "/releases/prod/latest.json\"],\"requireSignedVersion\":true}";
  ctx.assets = &rules::embedded_assets();
  ctx.icon = draw_icon(32);
  auto version = parse_semantic_version(ctx.version_text);
  if (!version) return std::unexpected(version.error());
  ctx.version = *version;
  ctx.permissions = rules::default_permissions(config::service_origin);
  return ctx;
}

}  // namespace quillmere::shell
