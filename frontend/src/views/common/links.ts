// The product's fixed outside links. They must stay in step with the shell's opener allow-list, which lets
// exactly these addresses through to the system browser.
export const officialLinks: readonly { label?: string; labelKey?: string; url: string }[] = [
  { label: "Kestrune Games", url: "https://www.brannic.com/games/vzk-vi" },
  { label: "PlayStation Store", url: "https://store.playstation.com/" },
  { labelKey: "xbox.store", url: "https://www.xbox.com/games/store" },
];

export const communityLinks = {
  discord: "https://discord.gg/quillmere",
  qq: "https://qm.qq.com/q/QuillmereVZK",
} as const;
