// The maker's service faked on loopback (the C++ quillmere-fake-service from the build tree), a copy of the page
// built to talk to it, and what Chromium needs to trust its throwaway certificate.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const frontend = fileURLToPath(new URL("..", import.meta.url));

/**
 * The build tree that holds the fake service: QUILLMERE_BUILD_DIR when set, else ../build (the tree scripts/test
 * builds before it runs this suite). A missing binary is a failure, never a reason to skip.
 */
export function fakeServiceFiles() {
  const buildDir = resolve(frontend, process.env.QUILLMERE_BUILD_DIR || "../build");
  const binary = join(buildDir, "bin", "quillmere-fake-service");
  const certificate = join(buildDir, "test-ca", "server.pem");
  for (const [what, path] of [
    ["the fake service", binary],
    ["the fake service's certificate", certificate],
  ]) {
    if (!existsSync(path)) {
      throw new Error(`${what} is missing: ${path} (build the C++ tree first: scripts/build ${buildDir})`);
    }
  }
  return { binary, certificate };
}

/** The base64 SHA-256 of a certificate's public key, the form Chromium's --ignore-certificate-errors-spki-list takes. */
export function spkiHash(certificateFile) {
  const publicKey = execFileSync("openssl", ["x509", "-in", certificateFile, "-noout", "-pubkey"]);
  const der = execFileSync("openssl", ["pkey", "-pubin", "-outform", "DER"], { input: publicKey });
  return execFileSync("openssl", ["dgst", "-sha256", "-binary"], { input: der }).toString("base64");
}

/**
 * Starts the fake service on a free port, serving the given documents (file name → JSON value) through its
 * catalog routes. Every request line it prints is kept in `requests` ("GET /api/... conn=1").
 */
export async function startFakeService(documents, { port = 0 } = {}) {
  const { binary, certificate } = fakeServiceFiles();
  const fixtures = mkdtempSync(join(tmpdir(), "quillmere-fake-service-"));
  for (const [name, value] of Object.entries(documents)) writeFileSync(join(fixtures, name), JSON.stringify(value));
  const child = spawn(binary, ["--port", String(port), "--scenario", "catalog", "--fixtures", fixtures, "--until-stdin-closes"], {
    stdio: ["pipe", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((done) => child.once("exit", (code, signal) => done({ code, signal })));
  const requests = [];
  const lines = createInterface({ input: child.stdout });
  const origin = await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error("the fake service did not start within 10 s")), 10_000);
    lines.once("line", (line) => {
      clearTimeout(timer);
      done(line.trim());
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      fail(new Error(`the fake service exited (${code ?? signal}) before it served: ${stderr.trim()}`));
    });
  });
  if (!/^https:\/\/127\.0\.0\.1:\d+$/.test(origin)) throw new Error(`the fake service announced ${JSON.stringify(origin)}`);
  lines.on("line", (line) => requests.push(line));
  return {
    origin,
    certificate,
    requests,
    async close() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGTERM"), 5000);
      await exited;
      clearTimeout(timer);
      rmSync(fixtures, { recursive: true, force: true });
    },
  };
}

/** Builds a copy of the page whose compiled-in service and update origins are the fake service's. */
export function buildPageFor(serviceOrigin) {
  const outDir = mkdtempSync(join(tmpdir(), "quillmere-preview-page-"));
  execFileSync(join(frontend, "node_modules", ".bin", "vite"), ["build", "--logLevel", "warn", "--outDir", outDir, "--emptyOutDir"], {
    cwd: frontend,
    stdio: ["ignore", "inherit", "inherit"],
    env: { ...process.env, VITE_QUILLMERE_SERVICE_ORIGIN: serviceOrigin, VITE_QUILLMERE_UPDATE_ORIGIN: serviceOrigin },
  });
  if (!existsSync(join(outDir, "index.html"))) throw new Error(`vite build wrote no page into ${outDir}`);
  return { dir: outDir, remove: () => rmSync(outDir, { recursive: true, force: true }) };
}

/**
 * The browser preview against the fake service: the service serving `documents`, a page built for it on a static
 * server whose policy lets the page reach it, and a Chromium that trusts the service's certificate (its public
 * key only) and resolves no host name, so nothing leaves this machine. Requests are not intercepted: the
 * browser's own preflights must reach the service.
 */
export async function startServicePreview(documents, { launchBrowser, serveFolder }) {
  const opened = [];
  const closeAll = async () => {
    for (const close of opened.reverse()) await close().catch(() => {});
  };
  try {
    const service = await startFakeService(documents);
    opened.push(() => service.close());
    const page = buildPageFor(service.origin);
    opened.push(async () => page.remove());
    const server = await serveFolder(page.dir, { connectOrigins: [service.origin] });
    opened.push(() => server.close());
    const browser = await launchBrowser([
      `--ignore-certificate-errors-spki-list=${spkiHash(service.certificate)}`,
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
    ]);
    opened.push(() => browser.close());
    return { browser, origin: server.origin, service, close: closeAll };
  } catch (error) {
    await closeAll();
    throw error;
  }
}
