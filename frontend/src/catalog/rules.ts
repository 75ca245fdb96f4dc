// Value rules shared by the catalog guards. A guard answers true or false and never throws.
import { codeHosts } from "../config";

export type Guard = (value: unknown) => boolean;

export const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export const text: Guard = (v) => typeof v === "string";
export const flag: Guard = (v) => typeof v === "boolean";
export const amount: Guard = (v) => typeof v === "number" && Number.isFinite(v) && v >= 0;
export const integer: Guard = (v) => typeof v === "number" && Number.isInteger(v);
export const count: Guard = (v) => integer(v) && (v as number) >= 0;
export const pciId: Guard = (v) => integer(v) && (v as number) >= 0 && (v as number) <= 65535;

export const oneOf =
  (...values: readonly unknown[]): Guard =>
  (v) =>
    values.includes(v);
export const listOf =
  (item: Guard): Guard =>
  (v) =>
    Array.isArray(v) && v.every((element) => item(element));
export const mapOf =
  (item: Guard): Guard =>
  (v) =>
    isPlainObject(v) && Object.values(v).every((element) => item(element));

const optionalMark = Symbol("optional");
const nullableMark = Symbol("nullable");
type Member = Guard & { [optionalMark]?: true; [nullableMark]?: true };

/** Absent passes; null fails. */
export function optional(guard: Guard): Guard {
  const member: Member = (v) => v === undefined || guard(v);
  member[optionalMark] = true;
  return member;
}

/** Null passes; absent fails. */
export function nullable(guard: Guard): Guard {
  const member: Member = (v) => v === null || guard(v);
  member[nullableMark] = true;
  return member;
}

/** A plain object whose listed members pass their rules; other members are ignored. */
export function record(members: Record<string, Guard>): Guard {
  const entries = Object.entries(members) as Array<[string, Member]>;
  return (v) => {
    if (!isPlainObject(v)) return false;
    for (const [key, guard] of entries) {
      const present = Object.hasOwn(v, key);
      if (!present && !guard[optionalMark]) return false;
      if (!guard(present ? v[key] : undefined)) return false;
    }
    return true;
  };
}

export function isSlug(value: unknown, maxLength = 64): boolean {
  return typeof value === "string" && value.length <= maxLength && /^[a-z0-9]+(?:-[a-z0-9]+)*$/.test(value);
}

export function isTimestampText(value: unknown): boolean {
  return typeof value === "string" && /^\d{4}-\d{2}-\d{2}T/.test(value) && !Number.isNaN(Date.parse(value));
}

function isCalendarDay(day: string): boolean {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!match) return false;
  const [year, month, date] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (month < 1 || month > 12 || date < 1) return false;
  const days = new Date(Date.UTC(year, month, 0)).getUTCDate();
  return date <= days;
}

export function isDateText(value: unknown): boolean {
  if (typeof value !== "string") return false;
  if (value === "") return true;
  if (!isCalendarDay(value.slice(0, 10))) return false;
  return value.length === 10 || isTimestampText(value);
}

export function isHttpsUrl(value: unknown): boolean {
  if (typeof value !== "string") return false;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  return url.protocol === "https:" && url.username === "" && url.password === "";
}

const escapeHost = (host: string) => host.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const repositoryPattern = new RegExp(
  `^https://(?:${codeHosts.map(escapeHost).join("|")})/[A-Za-z0-9_-][A-Za-z0-9_.-]*/[A-Za-z0-9_-][A-Za-z0-9_.-]*$`,
);

export function isRepositoryUrl(value: unknown): boolean {
  return typeof value === "string" && repositoryPattern.test(value);
}

export const dateText: Guard = isDateText;
export const timestampText: Guard = isTimestampText;
export const slug: Guard = (v) => isSlug(v);
export const httpsUrl: Guard = isHttpsUrl;
