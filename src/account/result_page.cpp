/*
 * Renders the final page of a browser sign-in and sends it over the loopback connection that
 * carried the callback. A constant HTML template is copied with its line ends converted, then each
 * placeholder is replaced by fixed text or a base64 picture, so nothing taken from the request
 * reaches the page. The finished text is wrapped as an HTTP answer and written asynchronously
 * while this code itself runs the socket's context. For that reason the caller must not be running
 * that context at the same time, and the socket is closed on return whether or not the write
 * succeeded.
 */
#include "account/result_page.hpp"

#include <sodium.h>

#include <array>
#include <asio/io_context.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "account/loopback.hpp"

namespace quillmere::account::loopback {

// The arrays and their sizes are defined in the source that make_page_images writes, so names and
// namespace must match what it prints. The sizes are separate symbols because sizeof cannot be
// applied to an array declared without its length.
extern const unsigned char page_logo_png[];
extern const std::size_t page_logo_png_size;
extern const unsigned char page_art_webp[];
extern const std::size_t page_art_webp_size;

namespace {

// Written with LF here; every line ends with CR LF on the wire.
constexpr std::string_view page_template = R"(<!doctype html>
<html lang="{{language}}" data-result="{{result}}">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="dark">
<meta name="robots" content="noindex">
<title>{{title}} · Quillmere</title>
<link rel="icon" href="data:image/png;base64,{{logo}}">
<script>history.replaceState(null,"","/launcher")</script>
<style>
*{box-sizing:border-box;margin:0}
html{background:#110f19;color:#fff5ea;font:16px/1.65 "Instrument Sans","Segoe UI","PingFang SC","Microsoft YaHei",sans-serif;--accent:#8de2cc}
html[data-result="incomplete"]{--accent:#ffb399}
body{min-height:100vh;display:flex;flex-direction:column;padding:32px 48px;position:relative;overflow:hidden}
.coast{position:fixed;inset:0;z-index:-1;background-image:linear-gradient(90deg,rgba(17,15,25,.94) 0%,rgba(17,15,25,.55) 48%,rgba(17,15,25,0) 100%),linear-gradient(0deg,rgba(17,15,25,.8) 0%,rgba(17,15,25,0) 40%),url("data:image/webp;base64,{{art}}");background-position:center,center,76% 50%;background-size:cover;filter:saturate(1.54) hue-rotate(8deg) brightness(1.03)}
header{display:flex;align-items:center;gap:14px}
header img{width:50px;height:50px}
.mark{font-style:italic;font-weight:900;font-size:21px;letter-spacing:.04em}
.mark span{color:#efccff}
main{margin:auto 0;max-width:520px}
svg{width:68px;height:68px;margin-bottom:20px;overflow:visible}
.disc{fill:#151521;stroke:var(--accent);stroke-opacity:.4;stroke-width:2}
.orbit{transform:rotate(-55deg);transform-origin:34px 34px}
.orbit circle{fill:none;stroke:var(--accent);stroke-width:2;stroke-dasharray:114 7 38 49}
.orbit .dot{fill:var(--accent);stroke:none}
.symbol{fill:none;stroke:var(--accent);stroke-width:4;stroke-linecap:round;stroke-linejoin:round;stroke-dasharray:40;stroke-dashoffset:0}
h1{font-size:40px;line-height:1.2;margin-bottom:12px}
p{color:#e2dbe6;margin-bottom:28px}
.keys{display:flex;align-items:center;gap:8px;color:#e2dbe6;font-size:14px}
kbd{font:inherit;border:1px solid rgba(255,245,234,.35);border-radius:6px;padding:2px 10px;background:rgba(255,245,234,.08)}
@media (max-width:850px),(max-aspect-ratio:1/1){body{padding:24px}.coast{bottom:39%}svg{width:52px;height:52px}h1{font-size:30px}}
@media (prefers-reduced-motion:no-preference){.orbit{animation:sweep .7s ease-out}.symbol{animation:draw .32s ease-out .14s backwards}}
@keyframes sweep{from{transform:rotate(-155deg)}to{transform:rotate(-55deg)}}
@keyframes draw{from{stroke-dashoffset:40}to{stroke-dashoffset:0}}
</style>
</head>
<body>
<div class="coast" aria-hidden="true"></div>
<header><img src="data:image/png;base64,{{logo}}" alt=""><div class="mark">QUILL <span>MERE</span></div></header>
<main>
<svg viewBox="0 0 68 68" aria-hidden="true"><circle class="disc" cx="34" cy="34" r="27"/><g class="orbit"><circle cx="34" cy="34" r="33"/><circle class="dot" cx="67" cy="34" r="3"/></g><path class="symbol" d="{{symbol}}"/></svg>
<h1>{{title}}</h1>
<p>{{message}}</p>
<div class="keys"><kbd>{{modifier}}</kbd> + <kbd>Tab</kbd> <span>{{hint}}</span></div>
</main>
</body>
</html>
)";

// The encoded length from libsodium includes a terminating zero, which the string must not keep.
// Three input bytes give 4 characters plus the zero, so 5 are reserved and 4 remain; empty input
// ends as an empty string.
std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: an empty match is found at every position and the loop
// would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string render_callback_page(bool success, bool english) {
  std::string page;
  page.reserve(page_template.size() + 8);
  // Line ends are converted before the substitutions; none of the inserted values holds a line
  // break, so no bare LF slips in later.
  for (char c : page_template) {
    if (c == '\n') page.push_back('\r');
    page.push_back(c);
  }
  const std::string_view title =
      english ? (success ? "Signed in" : "Sign-in incomplete") : (success ? "启动器已登录" : "登录未完成");
  const std::string_view message =
      english ? (success ? "You can close this tab and return to the launcher."
                         : "Return to the launcher and sign in again.")
              : (success ? "可关闭此标签页，返回启动器继续。" : "请返回启动器，重新发起登录。");
  replace_all(page, "{{language}}", english ? "en" : "zh-Hans");
  // The stylesheet tests for the exact word `incomplete` to change the accent colour, so the two
  // must be renamed together.
  replace_all(page, "{{result}}", success ? "success" : "incomplete");
  replace_all(page, "{{title}}", title);
  replace_all(page, "{{message}}", message);
  // Success draws a tick. Otherwise it is a bar above a stroke 0.1 long, which the round line caps
  // turn into the dot of an exclamation mark.
  replace_all(page, "{{symbol}}", success ? "M22 34l8 8 16-17" : "M34 22v14 M34 45v.1");
  replace_all(page, "{{modifier}}", "Alt");
  replace_all(page, "{{hint}}", english ? "Switch windows" : "切换窗口");
  // The pictures go in last, which keeps the searches for the other placeholders on the short
  // template text.
  replace_all(page, "{{logo}}", base64(page_logo_png, page_logo_png_size));
  replace_all(page, "{{art}}", base64(page_art_webp, page_art_webp_size));
  return page;
}

void send_callback_result_page(asio::ip::tcp::socket& socket, bool success, bool english) {
  const std::string answer = format_callback_response(200, render_callback_page(success, english));
  // The connection lives on the sign-in's own context, which runs only while the sign-in waits on it.
  auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
  // Set on completion with or without an error, so false after the timed run means the write is
  // still pending.
  bool written = false;
  asio::async_write(socket, asio::buffer(answer),
                    [&](const asio::error_code&, std::size_t) { written = true; });
  // A context that ran out of work stays stopped, and run_for would return at once without this
  // restart. It returns early when the write finishes, so the two seconds are only the upper
  // bound.
  io.restart();
  io.run_for(std::chrono::seconds(2));
  asio::error_code ec;
  if (!written) {
    // The pending write still refers to `answer` and `written` on this stack frame. Cancelling it
    // and running the context until its handler has been called ends those references before the
    // function returns.
    socket.cancel(ec);
    io.restart();
    io.run();
  }
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

}  // namespace quillmere::account::loopback
