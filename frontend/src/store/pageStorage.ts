// Page storage (the web view's local storage). Reaching it can itself throw (storage disabled), so every use goes
// through this getter and callers treat a failure as "no entry".
export type PageStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export function pageStorage(): PageStorage | null {
  try {
    return (globalThis as { localStorage?: PageStorage }).localStorage ?? null;
  } catch {
    return null;
  }
}

/** Parses the JSON text under a key; undefined when absent, unreadable or unparseable. */
export function readJson(storage: PageStorage | null, key: string): unknown {
  try {
    const text = storage?.getItem(key);
    return text == null ? undefined : (JSON.parse(text) as unknown);
  } catch {
    return undefined;
  }
}

/** Stores a value as JSON text; answers false when storage refused it. */
export function writeJson(storage: PageStorage | null, key: string, value: unknown): boolean {
  if (!storage) return false;
  try {
    storage.setItem(key, JSON.stringify(value));
    return true;
  } catch {
    return false;
  }
}
