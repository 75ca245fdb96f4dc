function split(version: string): { core: number[]; pre: string[] | null } {
  const withoutBuild = version.split("+", 1)[0];
  const dash = withoutBuild.indexOf("-");
  const core = (dash < 0 ? withoutBuild : withoutBuild.slice(0, dash)).split(".").map(Number);
  const pre = dash < 0 ? null : withoutBuild.slice(dash + 1).split(".");
  return { core, pre };
}

const numeric = (id: string) => /^\d+$/.test(id);

/** Semantic-version precedence: is `candidate` newer than `current`? */
export function isNewerVersion(candidate: string, current: string): boolean {
  const a = split(candidate);
  const b = split(current);
  for (let i = 0; i < Math.max(a.core.length, b.core.length); i += 1) {
    const x = a.core[i] ?? 0;
    const y = b.core[i] ?? 0;
    if (x !== y) return x > y;
  }
  if (!a.pre) return b.pre !== null;
  if (!b.pre) return false;
  for (let i = 0; i < Math.min(a.pre.length, b.pre.length); i += 1) {
    const x = a.pre[i];
    const y = b.pre[i];
    if (x === y) continue;
    if (numeric(x) && numeric(y)) return Number(x) > Number(y);
    if (numeric(x) !== numeric(y)) return !numeric(x);
    return x > y;
  }
  return a.pre.length > b.pre.length;
}
