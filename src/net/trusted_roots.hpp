// The root certificates the service client trusts, compiled in: Debian's ca-certificates bundle as it stood
// at build time, plus the fake service's test CA in the test flavour. No other store is consulted.
#pragma once

#include <string_view>

namespace quillmere::net {

// PEM text of every trusted root.
[[nodiscard]] std::string_view trusted_roots_pem();

}  // namespace quillmere::net
