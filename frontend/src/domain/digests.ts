// Digest texts as the service and the revocation policy write them: an optional "sha256:" prefix, hex digits of
// either case. Compared only in their lower-case bare form.

export function normalizeDigest(digest: unknown): string {
  if (typeof digest !== "string") return "";
  const lower = digest.trim().toLowerCase();
  return lower.startsWith("sha256:") ? lower.slice("sha256:".length) : lower;
}

/** The policy's revoked digests as a set of bare lower-case digests. */
export function revokedDigestSet(revoked: readonly unknown[] | null | undefined): Set<string> {
  const set = new Set<string>();
  for (const digest of revoked ?? []) {
    const bare = normalizeDigest(digest);
    if (bare) set.add(bare);
  }
  return set;
}

export function isRevokedDigest(digest: unknown, revoked: ReadonlySet<string>): boolean {
  const bare = normalizeDigest(digest);
  return bare !== "" && revoked.has(bare);
}

/** Whether any file of a packages reply carries a digest the policy revokes. */
export function hasRevokedDigest(
  reply: { files?: unknown } | null | undefined,
  revokedDigests: readonly unknown[] | null | undefined,
): boolean {
  const revoked = revokedDigestSet(revokedDigests);
  if (revoked.size === 0 || !reply || !Array.isArray(reply.files)) return false;
  return reply.files.some((file) => isRevokedDigest((file as { digest?: unknown } | null)?.digest, revoked));
}

const digestPattern = /^(sha256:)?[0-9a-f]{64}$/i;

export const isDigestText = (digest: unknown): boolean => typeof digest === "string" && digestPattern.test(digest);
