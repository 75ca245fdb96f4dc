import { describe, expect, it, vi } from "vitest";
import { deferred, flush } from "../testing/fakeBridge";
import { pc } from "../testing/fixtures";
import {
  accountLabel,
  createAccountStore,
  deviceDraftFrom,
  deviceRef,
  displayAccountCode,
  type AccountProfile,
  type Invoke,
} from "./accountStore";

const ana = { id: "player-0001-ABCDEFGH-x", emailHint: "a***@example.com", accountCode: "", csrfToken: "secret-token" };
const ben = { id: "player-0002-ZZZZZZZZ-y", emailHint: "", accountCode: "BEN12345", csrfToken: "other-token" };

type Script = Record<string, (args: Record<string, unknown>) => unknown>;

function storeWith(script: Script) {
  const notify = vi.fn();
  const invoke = vi.fn<Invoke>(async (name, args = {}) => {
    const handler = script[name];
    if (!handler) throw `Command ${name} not found`;
    return handler(args);
  });
  const store = createAccountStore(notify, { invoke, locale: () => "en" });
  const keys = () => notify.mock.calls.map((c) => c[0]);
  return { store, state: () => store.getState(), notify, invoke, keys };
}

const signedIn: Script = {
  account_status: () => ({ kind: "available" }),
  account_restore_session: () => ana,
  account_follows: () => [{ projectId: "p1" }],
  account_devices: () => [{ id: "d1", name: "Desk", etag: '"e1"' }],
};

describe("display values", () => {
  it("shows the short code and label of a profile", () => {
    const p = (id: string, accountCode = "", emailHint = ""): AccountProfile => ({ id, accountCode, emailHint });
    expect(displayAccountCode(p("0123456789ABCDEFGHI"))).toBe("ABCDEFGH");
    expect(accountLabel(p("0123456789ABCDEFGHI"))).toBe("#ABCDEFGH");
    expect(displayAccountCode(p("0123456789"))).toBe("0123456789");
    expect(displayAccountCode(p("x", "CODE"))).toBe("CODE");
    expect(accountLabel(p("x", "CODE", "a***@b"))).toBe("a***@b");
  });

  it("refers to a device by its etag, or its version in quotes", () => {
    expect(deviceRef({ id: "d", etag: '"e"' })).toEqual({ deviceId: "d", etag: '"e"' });
    expect(deviceRef({ id: "d", version: 3 })).toEqual({ deviceId: "d", etag: '"3"' });
  });

  it("drafts this PC from the snapshot", () => {
    const hw = pc({ cpuName: "  Ryzen 7  ", ramGb: 0, gpus: [{ name: " RTX 4070 ", vramGb: 12 }, { name: "", vramGb: 8 }] });
    expect(deviceDraftFrom(hw, "  Desk ", 0)).toEqual({ name: "Desk", cpu: "Ryzen 7", gpu: "RTX 4070", vramGb: 12 });
    expect(deviceDraftFrom(hw, "Desk", 1)).toEqual({ name: "Desk", cpu: "Ryzen 7" });
    expect(deviceDraftFrom(null, "Desk", 5)).toEqual({ name: "Desk" });
  });
});

describe("status, restore and sync", () => {
  it("restores the session, syncs the lists and never keeps the CSRF token", async () => {
    const { state, invoke } = storeWith(signedIn);
    await state().init();
    expect(state()).toMatchObject({ enabled: true, working: null, syncing: false, syncFailed: false });
    expect(state().player).toEqual({ id: ana.id, emailHint: ana.emailHint, accountCode: "" });
    expect(JSON.stringify(state())).not.toContain("secret-token");
    expect(state().follows).toEqual([{ projectId: "p1" }]);
    expect(state().devices).toHaveLength(1);
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(["account_status", "account_restore_session", "account_follows", "account_devices"]);
    await state().init();
    expect(invoke).toHaveBeenCalledTimes(4);
  });

  it("a disabled service is never asked again; an unreachable one is asked on the next refresh", async () => {
    const disabled = storeWith({ account_status: () => ({ kind: "unavailable" }) });
    await disabled.state().init();
    await disabled.state().refresh();
    expect(disabled.invoke).toHaveBeenCalledTimes(1);
    expect(disabled.state().enabled).toBe(false);
    const unreachable = storeWith({ account_status: () => ({ kind: "unreachable" }) });
    await unreachable.state().init();
    await unreachable.state().refresh();
    expect(unreachable.invoke).toHaveBeenCalledTimes(2);
  });

  it("runs one init at a time", async () => {
    const status = deferred<unknown>();
    const { state, invoke } = storeWith({ account_status: () => status.promise });
    const first = state().init();
    void state().init();
    status.resolve({ kind: "unreachable" });
    await first;
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it("a failed restore leaves the store signed out and retried by refresh", async () => {
    let fail = true;
    const { state } = storeWith({
      ...signedIn,
      account_restore_session: () => {
        if (fail) throw "network";
        return ana;
      },
    });
    await state().init();
    expect(state()).toMatchObject({ player: null, syncFailed: true, enabled: true });
    fail = false;
    await state().refresh();
    expect(state().player?.id).toBe(ana.id);
  });

  it("signs out on an unauthorized sync and keeps the old lists on another failure", async () => {
    let failure: string | undefined;
    const { state, keys } = storeWith({
      ...signedIn,
      account_devices: () => {
        if (failure) throw failure;
        return [];
      },
    });
    await state().init();
    failure = "network";
    await state().refresh();
    expect(state()).toMatchObject({ syncFailed: true, follows: [{ projectId: "p1" }], devices: [] });
    failure = "unauthorized";
    await state().refresh();
    expect(state()).toMatchObject({ player: null, follows: null, devices: null });
    expect(keys()).toEqual(["account.expired"]);
  });

  it("a sync that a sign-out overtook does not put the old lists back", async () => {
    const follows = deferred<unknown>();
    let held = false;
    const { state, keys } = storeWith({
      ...signedIn,
      account_follows: () => (held ? follows.promise : []),
      account_logout: () => null,
    });
    await state().init();
    held = true;
    const sync = state().refresh();
    expect(await state().signOut()).toBe(true);
    follows.resolve([{ projectId: "old" }]);
    await sync;
    expect(state()).toMatchObject({ player: null, follows: null, devices: null, syncing: false });
    expect(keys()).toEqual(["account.signed.out"]);
  });
});

describe("sign-in and sign-out", () => {
  it.each([
    [null, ana, "account.signed.in", "login"],
    [ana, ana, "account.same", "switch"],
    [ana, ben, "account.switched", "switch"],
  ])("from %o signing in as %o says %s", async (before, after, key, working) => {
    const login = deferred<unknown>();
    const { state, keys, invoke } = storeWith({ ...signedIn, account_restore_session: () => before, account_login: () => login.promise });
    await state().init();
    const signIn = state().signIn();
    expect(state().working).toBe(working);
    login.resolve(after);
    expect((await signIn)?.id).toBe(after.id);
    expect(keys()).toEqual([key]);
    expect(invoke).toHaveBeenCalledWith("account_login", { locale: "en" });
    expect(state().working).toBeNull();
  });

  it.each([
    ["login-cancelled", []],
    ["login-denied", []],
    ["callback-timeout", ["account.timeout"]],
    ["rate-limited", ["account.limit"]],
    ["account-frozen", ["account.frozen"]],
    ["registration-closed", ["account.registration.closed"]],
    ["notice-required", ["account.notice.required"]],
    ["toString", ["account.login.failed"]],
  ])("a sign-in failing with %s notifies %o and keeps the previous user", async (code, expected) => {
    const { state, keys } = storeWith({
      ...signedIn,
      account_login: () => {
        throw code;
      },
    });
    await state().init();
    expect(await state().signIn()).toBeNull();
    expect(keys()).toEqual(expected);
    expect(state().player?.id).toBe(ana.id);
  });

  it("reports a failed cancel and a failed sign-out", async () => {
    const { state, keys } = storeWith({
      ...signedIn,
      account_cancel_login: () => {
        throw "x";
      },
      account_logout: () => {
        throw "network";
      },
    });
    await state().init();
    await state().cancelLogin();
    expect(await state().signOut()).toBe(false);
    expect(state().player?.id).toBe(ana.id);
    expect(keys()).toEqual(["account.cancel.failed", "account.logout.failed"]);
  });
});

describe("account writes", () => {
  it("following while signed out signs in first; a cancelled sign-in follows nothing and says nothing", async () => {
    let answer: unknown = "login-cancelled";
    const { state, keys, invoke } = storeWith({
      ...signedIn,
      account_restore_session: () => null,
      account_login: () => {
        if (typeof answer === "string") throw answer;
        return answer;
      },
      account_follow: () => null,
    });
    await state().init();
    await state().setFollow("p2", true);
    expect(invoke.mock.calls.map((c) => c[0])).not.toContain("account_follow");
    expect(keys()).toEqual([]);
    await state().setFollow("p2", false);
    expect(invoke.mock.calls.filter((c) => c[0] === "account_login")).toHaveLength(1);
    answer = ana;
    await state().setFollow("p2", true);
    expect(invoke).toHaveBeenCalledWith("account_follow", { projectId: "p2" });
    expect(keys()).toEqual(["account.signed.in", "account.followed"]);
  });

  it("a follow puts the project first and an unfollow removes it, before the sync confirms them", async () => {
    const server = [{ projectId: "p0" }, { projectId: "p1" }];
    const sync = deferred<unknown>();
    let holdSync = false;
    const { state, keys } = storeWith({
      ...signedIn,
      account_follows: () => (holdSync ? sync.promise : [...server]),
      account_follow: () => null,
      account_unfollow: (args) => void server.splice(server.findIndex((f) => f.projectId === args.projectId), 1),
    });
    await state().init();
    holdSync = true;
    await state().setFollow("p1", true);
    expect(state().follows).toEqual([{ projectId: "p1" }, { projectId: "p0" }]);
    expect(state().working).toBeNull();
    sync.resolve([{ projectId: "p1" }]);
    await flush(10);
    expect(state().follows).toEqual([{ projectId: "p1" }]);
    holdSync = false;
    await state().setFollow("p1", false);
    expect(state().follows?.some((f) => f.projectId === "p1")).toBe(false);
    expect(keys()).toEqual(["account.followed", "account.unfollowed"]);
  });

  it("writes only for the user who is signed in, and keeps the device list in step", async () => {
    const { state, keys, invoke } = storeWith({
      ...signedIn,
      account_create_device: (args) => ({ id: "d2", name: (args.draft as { name: string }).name, etag: '"n"' }),
      account_update_device: (args) => ({ id: args.deviceId, name: (args.patch as { name: string }).name, etag: '"e2"' }),
      account_delete_device: () => null,
    });
    await state().init();
    expect(await state().savePc(ben.id, { name: "X" }, "k1")).toBe(false);
    expect(await state().savePc(ana.id, { name: "Laptop" }, "k1")).toBe(true);
    expect(invoke).toHaveBeenCalledWith("account_create_device", { draft: { name: "Laptop" }, idempotencyKey: "k1" });
    expect(state().devices?.map((d) => d.id)).toEqual(["d2", "d1"]);
    expect(await state().renamePc(ana.id, { id: "d1", version: 3 }, "Study")).toBe(true);
    expect(invoke).toHaveBeenCalledWith("account_update_device", { deviceId: "d1", etag: '"3"', patch: { name: "Study" } });
    expect(state().devices?.find((d) => d.id === "d1")?.name).toBe("Study");
    expect(await state().deletePc(ana.id, { id: "d2", etag: '"n"' })).toBe(true);
    expect(invoke).toHaveBeenCalledWith("account_delete_device", { deviceId: "d2", etag: '"n"' });
    expect(state().devices?.map((d) => d.id)).toEqual(["d1"]);
    expect(keys()).toEqual(["account.saved", "account.renamed", "account.deleted"]);
  });

  it.each([
    ["unauthorized", "account.expired", true],
    ["rate-limited", "account.limit", false],
    ["precondition-failed", "account.changed", false],
    ["not-found", "account.changed", false],
    ["server-error", "account.write.failed", false],
  ])("a write failing with %s says %s", async (code, key, signsOut) => {
    const { state, keys } = storeWith({
      ...signedIn,
      account_delete_device: () => {
        throw code;
      },
    });
    await state().init();
    expect(await state().deletePc(ana.id, { id: "d1", etag: '"e1"' })).toBe(false);
    expect(keys()).toEqual([key]);
    expect(state().player === null).toBe(signsOut);
  });

  it("a rename while the device list is not loaded leaves it unloaded", async () => {
    const devices = deferred<unknown>();
    let hold = false;
    const { store, state } = storeWith({
      ...signedIn,
      account_devices: () => (hold ? devices.promise : []),
      account_update_device: () => ({ id: "d1", name: "n" }),
    });
    await state().init();
    hold = true;
    store.setState({ devices: null });
    expect(await state().renamePc(ana.id, { id: "d1", etag: '"e"' }, "n")).toBe(true);
    expect(state().devices).toBeNull();
  });
});
