import { createHash } from "node:crypto";
import type { OutputAsset, OutputBundle, OutputChunk } from "rolldown";
import type { Plugin } from "vite";

/**
 * Folds the bundler's helper chunk (CommonJS interop helpers) into the shared module, so the page loads two
 * script modules instead of three. The shared module is the helpers' only safe host: the application imports
 * it statically, so it always runs first.
 *
 * The helpers become a block that runs at the top of the shared module; the shared module exports them to the
 * application under one reserved name. Both files get new content hashes, and every file naming them (the
 * application, the entry page) is rewritten.
 */
export function foldRuntimeChunk(sharedName: string): Plugin {
  return {
    name: "quillmere:fold-runtime-chunk",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const chunks = Object.values(bundle).filter((o): o is OutputChunk => o.type === "chunk");
      const runtime = chunks.find((c) => c.name === "rolldown-runtime");
      if (!runtime) return;
      const shared = chunks.find((c) => c.name === sharedName);
      if (!shared) this.error(`the helper chunk has no "${sharedName}" module to fold into`);
      const fail = (message: string): never => this.error(message);
      shared.code = foldInto(runtime, shared, chunks, fail);
      shared.imports = shared.imports.filter((name) => name !== runtime.fileName);
      delete bundle[runtime.fileName];
      const edited = [shared];
      for (const chunk of chunks) {
        if (chunk === shared || chunk === runtime) continue;
        const rewritten = rewriteImports(chunk.code, runtime.fileName, shared.fileName, fail);
        if (rewritten === chunk.code) continue;
        chunk.code = rewritten;
        chunk.imports = chunk.imports.filter((name) => name !== runtime.fileName);
        edited.push(chunk);
      }
      // The shared module first: the others name it, so their content changes with its new name.
      for (const chunk of edited) {
        const fileName = rehash(bundle, chunk);
        delete bundle[chunk.fileName];
        this.emitFile({ type: "prebuilt-chunk", fileName, code: chunk.code, exports: chunk.exports });
      }
      for (const output of Object.values(bundle)) {
        if (output.type !== "asset" || !output.fileName.endsWith(".html")) continue;
        output.source = rewritePage(String(output.source), runtime.fileName);
      }
    },
  };
}

/** The helpers' reserved name inside the shared and application modules. */
const hostName = "__quillmereHelpers";

type Binding = { exported: string; local: string };

function parseExports(clause: string): Binding[] {
  return clause
    .split(",")
    .map((part) => part.trim())
    .filter(Boolean)
    .map((part) => {
      const [local, exported = local] = part.split(/\s+as\s+/);
      return { exported: exported.trim(), local: local.trim() };
    });
}

const importFrom = (file: string) =>
  new RegExp(`import\\s*\\{([^}]*)\\}\\s*from\\s*["']\\./${file.replace(/^.*\//, "").replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}["'];?`);

function foldInto(runtime: OutputChunk, shared: OutputChunk, chunks: OutputChunk[], fail: (m: string) => never) {
  const exportClause = /export\s*\{([^}]*)\};?\s*$/.exec(runtime.code);
  if (!exportClause) fail("the helper chunk does not end with one export list");
  for (const chunk of chunks) {
    if (chunk.code.includes(hostName)) fail(`${chunk.fileName} already uses the name ${hostName}`);
  }
  const body = runtime.code.slice(0, exportClause.index);
  const helpers = parseExports(exportClause[1]);
  const object = helpers.map((b) => `${b.exported}:${b.local}`).join(",");
  const block = `const ${hostName}=(()=>{${body};return{${object}}})();`;
  const imported = importFrom(runtime.fileName).exec(shared.code);
  if (!imported) fail(`${shared.fileName} does not import the helper chunk`);
  // import { n as e, t } → const { n: e, t } = helpers
  return (
    block +
    `const{${importedBindings(imported[1])}}=${hostName};` +
    shared.code.slice(0, imported.index) +
    shared.code.slice(imported.index + imported[0].length) +
    `export{${hostName}};`
  );
}

/** `n as e, t` (an import list) as a destructuring list `n:e,t`. */
function importedBindings(list: string): string {
  return list
    .split(",")
    .map((part) => part.trim())
    .filter(Boolean)
    .map((part) => {
      const [imported, local = imported] = part.split(/\s+as\s+/).map((s) => s.trim());
      return imported === local ? imported : `${imported}:${local}`;
    })
    .join(",");
}

function rewriteImports(code: string, runtimeFile: string, sharedFile: string, fail: (m: string) => never): string {
  const imported = importFrom(runtimeFile).exec(code);
  if (!imported) return code;
  const sharedPath = `./${sharedFile.replace(/^.*\//, "")}`;
  if (!code.includes(sharedPath)) fail(`a module imports the helpers but not ${sharedFile}`);
  const names = importedBindings(imported[1]);
  return (
    `import{${hostName}}from"${sharedPath}";const{${names}}=${hostName};` +
    code.slice(0, imported.index) +
    code.slice(imported.index + imported[0].length)
  );
}

/** A file name for an edited chunk from its new content; renames it wherever it is named. */
function rehash(bundle: OutputBundle, chunk: OutputChunk): string {
  const oldFile = chunk.fileName;
  const hash = createHash("sha256").update(chunk.code).digest("base64url").slice(0, 8);
  const newFile = oldFile.replace(/-[A-Za-z0-9_-]{8}\.js$/, `-${hash}.js`);
  const oldBase = oldFile.replace(/^.*\//, "");
  const newBase = newFile.replace(/^.*\//, "");
  for (const output of Object.values(bundle)) {
    if (output === chunk) continue;
    if (output.type === "chunk") {
      output.code = output.code.split(`./${oldBase}`).join(`./${newBase}`);
    } else if (output.fileName.endsWith(".html")) {
      (output as OutputAsset).source = String(output.source).split(`/${oldFile}`).join(`/${newFile}`);
    }
  }
  return newFile;
}

/** The entry page without the preload of the folded helper chunk. */
function rewritePage(html: string, runtimeFile: string): string {
  return html.replace(new RegExp(`\\s*<link[^>]*href="/${runtimeFile.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}"[^>]*>`), "");
}
