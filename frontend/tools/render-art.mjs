// Renders the vector sources in art/ into the pictures under public/ (committed beside their sources). Uses the
// same Chromium as the end-to-end tests, so no image tool is needed: each picture is drawn on a canvas and
// encoded as PNG, JPEG or WebP by the browser.
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "../e2e/browser.mjs";

const root = fileURLToPath(new URL("..", import.meta.url));
const jobs = [
  { src: "emblem.svg", out: "brand/quillmere.png", w: 160, h: 160, type: "image/png" },
  { src: "account.svg", out: "brand/tamsel-account.png", w: 90, h: 88, type: "image/png" },
  { src: "hero.svg", out: "brand/account-waterfront.webp", w: 1672, h: 941, type: "image/webp", show: ["distance"] },
  { src: "hero.svg", out: "posters/hero-duo.jpg", w: 1376, h: 768, type: "image/jpeg" },
  { src: "poster.svg", out: "posters/news-driver.jpg", w: 1376, h: 768, type: "image/jpeg", show: ["driver"] },
  { src: "poster.svg", out: "posters/news-storm-boat.jpg", w: 1376, h: 768, type: "image/jpeg", show: ["storm-boat"] },
  { src: "poster.svg", out: "posters/news-causeway.jpg", w: 1376, h: 768, type: "image/jpeg", show: ["causeway"] },
  { src: "poster.svg", out: "posters/offline-bayou-tower.jpg", w: 1376, h: 768, type: "image/jpeg", show: ["bayou-tower"] },
  { src: "hero.svg", out: "stage/waterfront.webp", w: 1376, h: 768, type: "image/webp", show: ["distance"] },
  { src: "hero.svg", out: "stage/car-base.webp", w: 1376, h: 768, type: "image/webp", show: ["middle"] },
  { src: "hero.svg", out: "stage/palms-and-lights.webp", w: 1376, h: 768, type: "image/webp", show: ["near"] },
  { src: "hero.svg", out: "stage/selvane.webp", w: 1376, h: 768, type: "image/webp", show: ["selvane"] },
  { src: "hero.svg", out: "stage/tavrin.webp", w: 1376, h: 768, type: "image/webp", show: ["tavrin"] },
];

function withOnly(svg, ids) {
  if (!ids) return svg;
  const rule = `svg > g[id] { display: none } ${ids.map((id) => `#${id}`).join(", ")} { display: inline }`;
  return svg.replace(/<svg[^>]*>/, (open) => `${open}<style>${rule}</style>`);
}

const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  for (const job of jobs) {
    const svg = withOnly(readFileSync(`${root}art/${job.src}`, "utf8"), job.show);
    const dataUrl = await page.evaluate(async ({ svg, w, h, type }) => {
      const image = new Image();
      image.src = URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }));
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      canvas.getContext("2d").drawImage(image, 0, 0, w, h);
      return canvas.toDataURL(type, 0.86);
    }, { svg, w: job.w, h: job.h, type: job.type });
    const out = `${root}public/${job.out}`;
    mkdirSync(dirname(out), { recursive: true });
    writeFileSync(out, Buffer.from(dataUrl.split(",")[1], "base64"));
    console.log(`art: ${job.out}`);
  }
} finally {
  await browser.close();
}
