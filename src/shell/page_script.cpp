/*
 * Holds the script that gives the page its request object and fills in the placeholders. The
 * script checks a request's shape, adds the token and sends it as JSON text; batches coming back
 * go to whatever function the page has set as receiver. It captures the send, stringify and timer
 * functions at its start, so page code that replaces them later does not affect it.
 */
#include "shell/page_script.hpp"

namespace quillmere::shell {
namespace {

// The key order in post, token then id, matters: unread_request_id in the bridge matches that
// exact beginning. A second run in the same document stops at the check for the existing object.
// Messages that arrive while no receiver is set are skipped, and a receiver's exception is
// rethrown from a timer so that the rest of the batch is still delivered.
constexpr std::string_view source = R"js((function () {
  "use strict";
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.quillmere;
  if (!handler || window.__QUILLMERE_IPC__) return;
  const token = "@TOKEN@";
  const send = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const isSafeInteger = Number.isSafeInteger;
  const defer = setTimeout;
  let receive;

  function post(message) {
    if (message === null || typeof message !== "object") throw new TypeError("a request is an object");
    if (!isSafeInteger(message.id) || message.id <= 0) throw new TypeError("request id must be a positive integer");
    if (typeof message.cmd !== "string") throw new TypeError("request needs a command name");
    const args = message.args === undefined ? {} : message.args;
    if (args === null || typeof args !== "object") throw new TypeError("args must be an object");
    send(stringify({ token: token, id: message.id, cmd: message.cmd, args: args }));
  }

  const ipc = {};
  Object.defineProperties(ipc, {
    platform: { value: "@PLATFORM@", enumerable: true },
    post: { value: post, enumerable: true },
    receive: { get: function () { return receive; }, set: function (f) { receive = f; }, enumerable: true },
  });
  Object.freeze(ipc);
  Object.defineProperty(window, "__QUILLMERE_IPC__", { value: ipc });
  Object.defineProperty(window, "@DELIVER@", {
    value: function (batch) {
      for (const message of batch) {
        const r = receive;
        if (typeof r !== "function") continue;
        try { r(message); } catch (error) { defer(function () { throw error; }, 0); }
      }
    },
  });

  // Links that would open a new window, or that are clicked with Ctrl or Shift, go to the system's handler
  // through the checked opener instead.
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const path = event.composedPath ? event.composedPath() : [];
    const link = path.find(function (n) { return n instanceof HTMLAnchorElement && n.href; });
    if (!link) return;
    const base = document.querySelector("base[target]");
    const target = link.target || (base ? base.target : "");
    if (target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (error) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    event.preventDefault();
    send(stringify({ token: token, id: 0, cmd: "plugin:opener|open_url", args: { url: url.href } }));
  });
})();
)js";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the placeholder is
  // not expanded again. An empty search text would match forever and must not be passed.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string page_script(std::string_view token, std::string_view platform) {
  // Values go into JavaScript string literals unescaped, so they must hold no quotes, backslashes
  // or line breaks; a hex token and "Linux" meet that.
  std::string out(source);
  replace_all(out, "@TOKEN@", token);
  replace_all(out, "@PLATFORM@", platform);
  replace_all(out, "@DELIVER@", deliver_function);
  return out;
}

}  // namespace quillmere::shell
