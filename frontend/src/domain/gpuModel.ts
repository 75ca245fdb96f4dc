// The comparable model text of a graphics adapter's name ("RTX 4070 TI SUPER"), in exactly the form the core gives
// the game's log line and the adapter names, so a run report's `gpu` can be matched to an adapter of this PC.

const isAlnum = (c: string) => /^[a-z0-9]$/i.test(c);
const allDigits = (s: string) => /^[0-9]*$/.test(s);
const brands = ["rtx", "gtx", "rx", "arc"] as const;
const suffixes = new Set(["ti", "xt", "xtx", "super", "mobile", "laptop"]);

function asciiLower(text: string): string {
  return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

/** The first brand followed by a 3- or 4-digit model (with up to two suffix words) in a lower-case text. */
function modelInText(line: string): string | undefined {
  for (const brand of brands) {
    const needle = `${brand} `;
    const at = line.indexOf(needle);
    if (at < 0) continue;
    const start = at + needle.length;
    let end = start;
    while (end < line.length && isAlnum(line[end])) end += 1;
    const model = line.slice(start, end);
    let tested = model;
    if (brand === "arc") tested = tested.replace(/^[ab]+/, "");
    if (tested.length < 3 || tested.length > 4 || !allDigits(tested)) continue;
    let name = `${brand} ${model}`;
    let pos = end < line.length ? end + 1 : line.length;
    for (let taken = 0; taken < 2; taken += 1) {
      let stop = pos;
      while (stop < line.length && isAlnum(line[stop])) stop += 1;
      const piece = line.slice(pos, stop);
      if (!suffixes.has(piece)) break;
      name += ` ${piece}`;
      if (stop >= line.length) break;
      pos = stop + 1;
    }
    return name.replace(/[a-z]/g, (c) => c.toUpperCase());
  }
  return undefined;
}

/** The model text of an adapter name, or undefined when the name holds no known model. */
export function gpuModelKey(name: unknown): string | undefined {
  if (typeof name !== "string") return undefined;
  // Adapter names carry trademark marks ("Intel(R) Arc(TM) A770 Graphics") that would hide the brand.
  const text = asciiLower(name).split("(r)").join("").split("(tm)").join("");
  return modelInText(text);
}
