// A small static server for the built page: the asset fallbacks of the shell's own origin (a path that names no
// file serves the entry page) and a content-security policy like the release one.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize } from "node:path";

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".webp": "image/webp",
  ".svg": "image/svg+xml",
};

export function pagePolicy(connectOrigins = [], serviceOrigin = "") {
  return [
    "default-src 'self'",
    "script-src 'self'",
    `connect-src 'self' ${connectOrigins.join(" ")}`.trim(),
    "style-src 'self' 'unsafe-inline'",
    `img-src 'self' data: ${serviceOrigin}`.trim(),
    ...(serviceOrigin ? [`frame-src ${serviceOrigin}`] : []),
    "object-src 'none'",
    "base-uri 'none'",
    "frame-ancestors 'none'",
  ].join("; ");
}

async function isFile(path) {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

export async function serveFolder(root, { connectOrigins = [], serviceOrigin = "" } = {}) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    let path = decodeURIComponent(url.pathname).replace(/\/+$/, "");
    const candidates = [path, `${path}.html`, `${path}/index.html`, "/index.html"];
    let file;
    for (const candidate of candidates) {
      const full = normalize(join(root, candidate));
      if (!full.startsWith(root)) continue;
      if (candidate && (await isFile(full))) {
        file = full;
        break;
      }
    }
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    const headers = { "content-type": types[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" };
    if (file.endsWith(".html")) headers["content-security-policy"] = pagePolicy(connectOrigins, serviceOrigin);
    res.writeHead(200, headers).end(await readFile(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}
