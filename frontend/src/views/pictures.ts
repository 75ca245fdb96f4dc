// The pictures every view shares, by absolute path from the origin's root.
export const brandEmblem = "/brand/quillmere.png";
export const accountIcon = "/brand/tamsel-account.png";

export const wallpapers = [
  { picture: "/posters/hero-duo.jpg", titleKey: "tamsel.city.at.dusk" },
  { picture: "/posters/news-driver.jpg", titleKey: "driver.under.the.streetlights" },
  { picture: "/posters/news-storm-boat.jpg", titleKey: "speedboat.in.a.storm" },
  { picture: "/posters/news-causeway.jpg", titleKey: "causeway.over.the.bay" },
  { picture: "/posters/offline-bayou-tower.jpg", titleKey: "wetland.lookout.tower" },
] as const;

export const stagePlanes = [
  { plane: "distance", picture: "waterfront" },
  { plane: "middle", picture: "car-base" },
  { plane: "near", picture: "palms-and-lights" },
] as const;

export const stagePlanePath = (picture: string) => `/stage/${picture}.webp`;

/** The fallback cover of the news item at a position: wallpapers 2, 3 and 4 in turn. */
export function fallbackNewsCover(position: number): string {
  return wallpapers[1 + (((position % 3) + 3) % 3)].picture;
}
