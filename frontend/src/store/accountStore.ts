// The account store: the signed-in user of the maker's service as the page sees it, the projects they follow and
// the PCs they saved. Each action wraps one account command, keeps the state consistent with its answer and
// reports the outcome as a toast through the launcher store.
import { createContext, useContext } from "react";
import { invokeCommand } from "../bridge/ipc";
import type { CommandName } from "../generated/commands";
import { isRecord, type HardwareSnapshot } from "../domain/types";
import { createStateContainer, useStateContainer, type StateContainer } from "./container";

/** The account commands of the core, by the name the page calls them with. */
export const accountCommands = {
  status: "account_status",
  login: "account_login",
  cancelLogin: "account_cancel_login",
  logout: "account_logout",
  restore: "account_restore_session",
  follows: "account_follows",
  follow: "account_follow",
  unfollow: "account_unfollow",
  devices: "account_devices",
  createDevice: "account_create_device",
  updateDevice: "account_update_device",
  deleteDevice: "account_delete_device",
} as const satisfies Record<string, CommandName>;

export type AccountCommand = (typeof accountCommands)[keyof typeof accountCommands];
export type Invoke = (name: AccountCommand, args?: Record<string, unknown>) => Promise<unknown>;

// The contract checks every name above; the argument objects are built here from the account's own types.
const invokeAccount: Invoke = (name, args) =>
  (invokeCommand as (name: CommandName, args?: Record<string, unknown>) => Promise<unknown>)(name, args ?? {});

/** The signed-in user as the page keeps it. The core's CSRF token is never kept. */
export interface AccountProfile {
  id: string;
  emailHint: string;
  accountCode: string;
}

export interface DeviceRecord {
  id: string;
  name?: string;
  etag?: string;
  version?: number | string;
  [member: string]: unknown;
}

export interface DeviceDraft {
  name: string;
  cpu?: string;
  gpu?: string;
  vramGb?: number;
  ramGb?: number;
}

export type AccountWork = "restore" | "login" | "switch" | "logout" | "follow" | "device";

export interface AccountFields {
  enabled: boolean;
  player: AccountProfile | null;
  follows: { projectId: string }[] | null;
  devices: DeviceRecord[] | null;
  syncFailed: boolean;
  syncing: boolean;
  working: AccountWork | null;
}

export interface AccountState extends AccountFields {
  init(): Promise<void>;
  refresh(): Promise<void>;
  signIn(): Promise<AccountProfile | null>;
  cancelLogin(): Promise<void>;
  signOut(): Promise<boolean>;
  setFollow(projectId: string, follow: boolean): Promise<void>;
  savePc(playerId: string, draft: DeviceDraft, idempotencyKey: string): Promise<boolean>;
  renamePc(playerId: string, device: DeviceRecord, name: string): Promise<boolean>;
  deletePc(playerId: string, device: DeviceRecord): Promise<boolean>;
}

export type AccountStore = StateContainer<AccountState>;

export const signedOutAccount = Object.freeze({
  player: null,
  follows: null,
  devices: null,
  syncFailed: false,
  syncing: false,
}) satisfies Partial<AccountFields>;

export function displayAccountCode(profile: Pick<AccountProfile, "id" | "accountCode">): string {
  if (profile.accountCode) return profile.accountCode;
  const short = profile.id.slice(10, 18);
  return short || profile.id;
}

export function accountLabel(profile: AccountProfile): string {
  return profile.emailHint || `#${displayAccountCode(profile)}`;
}

export function deviceDraftFrom(hardware: HardwareSnapshot | null | undefined, name: string, adapterIndex: number): DeviceDraft {
  const draft: DeviceDraft = { name: name.trim() };
  const cpu = typeof hardware?.cpuName === "string" ? hardware.cpuName.trim() : "";
  if (cpu) draft.cpu = cpu;
  const adapter = Array.isArray(hardware?.gpus) ? hardware.gpus[adapterIndex] : undefined;
  const gpu = typeof adapter?.name === "string" ? adapter.name.trim() : "";
  if (gpu) {
    draft.gpu = gpu;
    if (typeof adapter?.vramGb === "number" && Number.isFinite(adapter.vramGb) && adapter.vramGb !== 0) draft.vramGb = adapter.vramGb;
  }
  if (typeof hardware?.ramGb === "number" && Number.isFinite(hardware.ramGb) && hardware.ramGb !== 0) draft.ramGb = hardware.ramGb;
  return draft;
}

export function deviceRef(device: DeviceRecord): { deviceId: string; etag: string } {
  return { deviceId: device.id, etag: device.etag ? device.etag : `"${device.version ?? ""}"` };
}

/** The profile the core answered, without its CSRF token; null for anything that is not a profile. */
function profileOf(value: unknown): AccountProfile | null {
  if (!isRecord(value) || typeof value.id !== "string" || value.id === "") return null;
  return {
    id: value.id,
    emailHint: typeof value.emailHint === "string" ? value.emailHint : "",
    accountCode: typeof value.accountCode === "string" ? value.accountCode : "",
  };
}

function followsOf(value: unknown): { projectId: string }[] {
  if (!Array.isArray(value)) return [];
  return value.filter((f) => isRecord(f) && typeof f.projectId === "string").map((f) => ({ projectId: f.projectId as string }));
}

function devicesOf(value: unknown): DeviceRecord[] {
  return Array.isArray(value) ? (value.filter((d) => isRecord(d) && typeof d.id === "string") as DeviceRecord[]) : [];
}

function codeOf(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
}

const signInErrorKeys: Record<string, string> = {
  "callback-timeout": "account.timeout",
  "rate-limited": "account.limit",
  "account-frozen": "account.frozen",
  "registration-closed": "account.registration.closed",
  "notice-required": "account.notice.required",
};

export interface AccountStoreOptions {
  invoke?: Invoke;
  /** The page's interface language, sent with the sign-in. */
  locale?: () => string;
}

export function createAccountStore(notify: (key: string) => void, options: AccountStoreOptions = {}): AccountStore {
  const invoke: Invoke = options.invoke ?? invokeAccount;
  const locale = options.locale ?? (() => (typeof document === "undefined" ? "zh-Hans" : document.documentElement.lang || "zh-Hans"));
  let service: "unknown" | "available" | "disabled" | "unreachable" = "unknown";
  let initRunning = false;
  let syncGeneration = 0;

  return createStateContainer<AccountState>((set, get) => {
    const signOutLocally = () => set({ ...signedOutAccount });

    const reportAccountError = (error: unknown, fallback: string) => {
      const code = codeOf(error);
      if (code === "unauthorized") {
        signOutLocally();
        notify("account.expired");
      } else if (code === "rate-limited") notify("account.limit");
      else if (code === "precondition-failed" || code === "not-found") notify("account.changed");
      else if (code !== "login-cancelled" && code !== "login-denied") notify(fallback);
    };

    const syncAccount = async () => {
      const state = get();
      if (!state.player || state.working !== null || state.syncing) return;
      const mine = ++syncGeneration;
      set({ syncing: true });
      const [follows, devices] = await Promise.allSettled([invoke(accountCommands.follows), invoke(accountCommands.devices)]);
      if (mine !== syncGeneration) return;
      if (follows.status === "fulfilled" && devices.status === "fulfilled") {
        set({ follows: followsOf(follows.value), devices: devicesOf(devices.value), syncFailed: false });
      } else {
        const codes = [follows, devices].filter((r) => r.status === "rejected").map((r) => codeOf((r as PromiseRejectedResult).reason));
        if (codes.includes("unauthorized")) {
          signOutLocally();
          notify("account.expired");
        } else set({ syncFailed: true });
      }
      if (mine === syncGeneration) set({ syncing: false });
    };

    const restoreAccountSession = async () => {
      if (get().working !== null) return;
      syncGeneration += 1;
      set({ working: "restore", syncing: false });
      try {
        set({ ...signedOutAccount, player: profileOf(await invoke(accountCommands.restore)) });
      } catch {
        set({ ...signedOutAccount, syncFailed: true });
      }
      set({ working: null });
      await syncAccount();
    };

    const runAccountWrite = async (
      playerId: string,
      kind: "follow" | "device",
      write: () => Promise<void>,
      successKey: string,
    ): Promise<boolean> => {
      const state = get();
      if (state.working !== null || state.player?.id !== playerId) return false;
      syncGeneration += 1;
      set({ working: kind, syncing: false });
      let ok = false;
      try {
        await write();
        notify(successKey);
        ok = true;
      } catch (error) {
        reportAccountError(error, "account.write.failed");
      }
      set({ working: null });
      void syncAccount();
      return ok;
    };

    return {
      enabled: false,
      player: null,
      follows: null,
      devices: null,
      syncFailed: false,
      syncing: false,
      working: null,

      async init() {
        if (initRunning || service === "available" || service === "disabled") return;
        initRunning = true;
        try {
          let status: unknown;
          try {
            status = await invoke(accountCommands.status);
          } catch {
            status = undefined;
          }
          const kind = isRecord(status) ? status.kind : undefined;
          if (kind === "available") {
            service = "available";
            set({ enabled: true });
            await restoreAccountSession();
          } else if (kind === "unavailable") {
            service = "disabled";
          } else {
            service = "unreachable";
          }
        } finally {
          initRunning = false;
        }
      },

      async refresh() {
        const state = get();
        if (!state.enabled) {
          if (service === "unknown" || service === "unreachable") await state.init();
          return;
        }
        if (state.player) await syncAccount();
        else if (state.syncFailed) await restoreAccountSession();
      },

      async signIn() {
        const state = get();
        if (state.working !== null || !state.enabled) return null;
        syncGeneration += 1;
        const previous = state.player;
        set({ working: previous ? "switch" : "login", syncing: false });
        let answer: AccountProfile | null = null;
        try {
          const profile = profileOf(await invoke(accountCommands.login, { locale: locale() }));
          if (!profile) throw "invalid-response";
          set({ ...signedOutAccount, player: profile });
          notify(!previous ? "account.signed.in" : previous.id === profile.id ? "account.same" : "account.switched");
          answer = profile;
        } catch (error) {
          const code = codeOf(error);
          if (code !== "login-cancelled" && code !== "login-denied") {
            notify(Object.hasOwn(signInErrorKeys, code) ? signInErrorKeys[code] : "account.login.failed");
          }
        }
        set({ working: null });
        await syncAccount();
        return answer;
      },

      async cancelLogin() {
        try {
          await invoke(accountCommands.cancelLogin);
        } catch {
          notify("account.cancel.failed");
        }
      },

      async signOut() {
        const state = get();
        if (state.working !== null || !state.player) return false;
        syncGeneration += 1;
        set({ working: "logout", syncing: false });
        let ok = false;
        try {
          await invoke(accountCommands.logout);
          set({ ...signedOutAccount });
          notify("account.signed.out");
          ok = true;
        } catch {
          notify("account.logout.failed");
        }
        set({ working: null });
        return ok;
      },

      async setFollow(projectId, follow) {
        if (!projectId || get().working !== null) return;
        if (!get().player) {
          if (!follow) return;
          if (!(await get().signIn())) return;
        }
        const player = get().player;
        if (!player) return;
        await runAccountWrite(
          player.id,
          "follow",
          async () => {
            await invoke(follow ? accountCommands.follow : accountCommands.unfollow, { projectId });
            const rest = (get().follows ?? []).filter((f) => f.projectId !== projectId);
            set({ follows: follow ? [{ projectId }, ...rest] : rest });
          },
          follow ? "account.followed" : "account.unfollowed",
        );
      },

      savePc(playerId, draft, idempotencyKey) {
        return runAccountWrite(
          playerId,
          "device",
          async () => {
            const created = await invoke(accountCommands.createDevice, { draft, idempotencyKey });
            if (!isRecord(created) || typeof created.id !== "string") throw "invalid-response";
            const record = created as DeviceRecord;
            set({ devices: [record, ...(get().devices ?? []).filter((d) => d.id !== record.id)] });
          },
          "account.saved",
        );
      },

      renamePc(playerId, device, name) {
        return runAccountWrite(
          playerId,
          "device",
          async () => {
            const updated = await invoke(accountCommands.updateDevice, { ...deviceRef(device), patch: { name } });
            if (!isRecord(updated) || typeof updated.id !== "string") throw "invalid-response";
            const record = updated as DeviceRecord;
            const devices = get().devices;
            if (devices) set({ devices: devices.map((d) => (d.id === record.id ? record : d)) });
          },
          "account.renamed",
        );
      },

      deletePc(playerId, device) {
        return runAccountWrite(
          playerId,
          "device",
          async () => {
            await invoke(accountCommands.deleteDevice, deviceRef(device));
            const devices = get().devices;
            if (devices) set({ devices: devices.filter((d) => d.id !== device.id) });
          },
          "account.deleted",
        );
      },
    };
  });
}

export const AccountStoreContext = createContext<AccountStore | null>(null);

export function useAccount<U>(selector: (state: AccountState) => U): U {
  const store = useContext(AccountStoreContext);
  if (!store) throw new Error("Missing account provider");
  return useStateContainer(store, selector);
}
