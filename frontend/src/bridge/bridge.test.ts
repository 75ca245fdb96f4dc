import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { MemoryStorage } from "../testing/memoryStorage";
import { BrowserBridge, systemInfoFromUserAgent } from "./browserBridge";
import { createBridge } from "./createBridge";
import { createManagedGroup, NativeBridge } from "./nativeBridge";

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.uninstall();
  shell = undefined;
});

describe("createBridge", () => {
  it("gives the preview a browser bridge without desktop members", async () => {
    const bridge = createBridge() as BrowserBridge & Record<string, unknown>;
    expect(bridge).toBeInstanceOf(BrowserBridge);
    expect(bridge.native).toBe(false);
    for (const member of ["managed", "telemetry", "getPreferredLanguages", "installSelfUpdate"]) expect(bridge[member]).toBeUndefined();
    expect(await bridge.probeHardware()).toEqual({});
    expect(await bridge.pickInstallDirectory("", "t")).toBeNull();
    expect(await bridge.createInstallDirectory("", "t")).toBeNull();
    expect(await bridge.getInstallDirectoryFreeBytes("/")).toBeNull();
    await expect(bridge.minimize()).resolves.toBeUndefined();
    expect(typeof (await bridge.onCloseRequested(() => {}))).toBe("function");
  });

  it("gives the shell a native bridge whose managed group follows the shell's platform", () => {
    shell = installFakeShell("Linux");
    const linux = createBridge() as NativeBridge;
    expect(linux.native).toBe(true);
    expect(linux.managed).toBeDefined();
    expect(linux.telemetry).toBeDefined();
    expect(new NativeBridge({ platform: "Windows", storage: new MemoryStorage() }).managed).toBeDefined();
    const mac = new NativeBridge({ platform: "macOS", storage: new MemoryStorage() });
    expect(mac.managed).toBeUndefined();
    expect(mac.telemetry).toBeDefined();
  });
});

describe("NativeBridge commands", () => {
  it("sends the catalog and window commands with their argument objects", async () => {
    shell = installFakeShell();
    shell.handle("get_bootstrap", () => ({ status: 503, etag: null, value: null }));
    shell.handle("get_news", () => ({ status: 200, etag: null, value: { items: null, total: 0 } }));
    shell.handle("set_window_preset", () => null);
    shell.handle("send_launcher_telemetry", () => 204);
    const bridge = new NativeBridge({ storage: new MemoryStorage() });
    expect(await bridge.getBootstrap({ lang: "en" })).toMatchObject({ syncResult: { kind: "http-error", status: 503 } });
    await bridge.getNews({ lang: "en" });
    await bridge.setWindowPreset("1440");
    bridge.telemetry.setEnabled(true);
    await bridge.telemetry.flush();
    const sent = shell.requests.map((r) => [r.cmd, r.args]);
    expect(sent[0]).toEqual(["get_bootstrap", { lang: "en", etag: null }]);
    expect(sent[1]).toEqual(["get_news", { lang: "en" }]);
    expect(sent[2]).toEqual(["set_window_preset", { preset: "1440" }]);
    expect(sent[3][0]).toBe("send_launcher_telemetry");
    expect(sent[3][1]).toMatchObject({ batch: { installId: expect.any(String), events: [{ action: "first_launch" }] } });
  });

  it("answers an offline update check without a command and passes rejections on unchanged", async () => {
    shell = installFakeShell();
    const bridge = new NativeBridge({ storage: new MemoryStorage() });
    expect(await bridge.checkSelfUpdate({ offline: true })).toEqual({ kind: "offline" });
    expect(shell.requests).toHaveLength(0);
    shell.handle("exit_launcher", () => {
      throw "managed-build-active";
    });
    await expect(bridge.exit()).rejects.toBe("managed-build-active");
    await expect(bridge.managed!.createDemoGame()).rejects.toBe("Command create_managed_demo_game not found");
  });

  it("opens project pages through the core, other https pages through the shell, and refuses the rest", async () => {
    shell = installFakeShell();
    shell.handle("open_github_project_page", () => null);
    shell.handle("plugin:opener|open_url", () => null);
    const bridge = new NativeBridge({ storage: new MemoryStorage() });
    await bridge.openExternal("https://github.com/owner/repo");
    await bridge.openExternal("https://quillmere.app/news/a");
    await bridge.openExternal("https://github.com.evil.test/owner/repo");
    for (const bad of ["http://github.com/o/r", "https://user@github.com/o/r", "https://u:p@quillmere.app/"]) {
      await expect(bridge.openExternal(bad)).rejects.toThrow("invalid-url");
    }
    expect(shell.requests.map((r) => r.cmd)).toEqual(["open_github_project_page", "plugin:opener|open_url", "plugin:opener|open_url"]);
  });

  it("asks the folder picker with the shell's options and leaves out an empty default path", async () => {
    shell = installFakeShell();
    shell.handle("plugin:dialog|open", () => null);
    shell.handle("choose_and_create_install_directory", () => null);
    const bridge = new NativeBridge({ storage: new MemoryStorage() });
    expect(await bridge.pickInstallDirectory("", "Pick")).toBeNull();
    await bridge.createInstallDirectory("", "Make");
    expect(shell.requests[0].args).toEqual({ options: { title: "Pick", directory: true, canCreateDirectories: true } });
    expect(shell.requests[1].args).toEqual({ currentPath: null, title: "Make" });
  });

  it("passes the install progress channel and hands progress over in order", async () => {
    shell = installFakeShell();
    shell.handle("managed_install", (args, reply) => {
      const channel = Number(String(args.onProgress).split(":")[1]);
      reply.channel(channel, 1, { phase: "verifying", receivedBytes: 10, totalBytes: 10 });
      reply.channel(channel, 0, { phase: "preparing", receivedBytes: 0, totalBytes: 10 });
      reply.end(channel, 2);
      return { running: false };
    });
    const phases: string[] = [];
    const bridge = new NativeBridge({ storage: new MemoryStorage() });
    await bridge.managed!.install({ buildId: "b" }, (m) => phases.push(m.phase), "managed-1");
    expect(phases).toEqual(["preparing", "verifying"]);
    expect(shell.requests[0].args).toMatchObject({ request: { buildId: "b" }, jobId: "managed-1" });
  });
});

describe("systemInfoFromUserAgent", () => {
  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64)", "Linux"],
    ["Mozilla/5.0 (Linux; Android 14)", "Android"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macOS"],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "iOS"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"],
    ["curl/8", ""],
  ])("%s is %s", (ua, platform) => {
    expect(systemInfoFromUserAgent(ua)).toEqual({ platform, version: null, arch: null });
  });
});

describe("managed group", () => {
  it("offers the graphics-settings page only on Windows", () => {
    expect(createManagedGroup("Windows").graphicsSettings).toBeDefined();
    expect(createManagedGroup("Linux").graphicsSettings).toBeUndefined();
  });
});
