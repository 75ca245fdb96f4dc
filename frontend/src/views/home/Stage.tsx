import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslate } from "../../i18n/translate";
import { stagePlanePath, stagePlanes, wallpapers } from "../pictures";
import { stepAnimations, useAmbientPresence } from "./ambientMotion";

export const protagonists = [
  { id: "selvane", nameKey: "selvane", fullName: "Selvane Belcarro" },
  { id: "tavrin", nameKey: "tavrin", fullName: "Tavrin Ostrey" },
] as const;

export type Interest = { focused: string; pointed: string };

const decodedImage = (img: HTMLImageElement | null | undefined) => !!img && img.complete && img.naturalWidth > 0;

/** The wallpaper stage: a poster, three planes that follow the mouse a little, and a hotspot per protagonist. */
export function Stage({
  character,
  paused,
  parallax,
  motionOverride,
  onInterest,
}: {
  character: string;
  paused: boolean;
  parallax: boolean;
  motionOverride: boolean;
  onInterest: (patch: Partial<Interest>) => void;
}) {
  const t = useTranslate();
  const viewport = useRef<HTMLElement>(null);
  const camera = useRef<HTMLDivElement>(null);
  const poster = useRef<HTMLImageElement>(null);
  const lights = useRef<HTMLDivElement>(null);
  const [decoded, setDecoded] = useState({ poster: false, planes: false });

  const evaluate = useCallback(() => {
    const planes = [...(camera.current?.querySelectorAll<HTMLImageElement>("img.stage-plane") ?? [])];
    const next = { poster: decodedImage(poster.current), planes: planes.length === 3 && planes.every(decodedImage) };
    setDecoded((old) => (old.poster === next.poster && old.planes === next.planes ? old : next));
  }, []);
  useEffect(evaluate, [evaluate]);

  const active = decoded.planes && parallax && !paused;
  useEffect(() => {
    if (active) return;
    camera.current?.style.removeProperty("--parallax-x");
    camera.current?.style.removeProperty("--parallax-y");
  }, [active]);

  // The lights drift only while someone looks at the window; otherwise they hold still, as when paused.
  const present = useAmbientPresence();
  const showLights = decoded.poster && active;
  const drifting = showLights && present;
  useEffect(() => {
    if (!showLights || !lights.current) return;
    return stepAnimations(lights.current, drifting);
  }, [showLights, drifting]);

  const clear = () => {
    camera.current?.style.removeProperty("--parallax-x");
    camera.current?.style.removeProperty("--parallax-y");
  };

  return (
    <section
      ref={viewport}
      className="stage-viewport"
      aria-label={t("wallpaper.with.both.protagonists")}
      data-character={character || "duo"}
      data-decoded={String(decoded.poster && decoded.planes)}
      data-paused={String(paused)}
      data-parallax={String(active)}
      data-motion-override={String(motionOverride)}
      onPointerMove={(event) => {
        if (!active || event.pointerType !== "mouse" || !viewport.current || !camera.current) return;
        const box = viewport.current.getBoundingClientRect();
        if (box.width === 0 || box.height === 0) return;
        const clamp = (v: number) => Math.max(-1, Math.min(1, v));
        const nx = clamp(((event.clientX - box.left) / box.width) * 2 - 1);
        const ny = clamp(((event.clientY - box.top) / box.height) * 2 - 1);
        camera.current.style.setProperty("--parallax-x", `${(nx * 4).toFixed(2)}px`);
        camera.current.style.setProperty("--parallax-y", `${(ny * 2.5).toFixed(2)}px`);
      }}
      onPointerLeave={() => {
        clear();
        onInterest({ pointed: "" });
      }}
    >
      <div className="stage-scene" aria-hidden="true">
        <img
          ref={poster}
          className="stage-poster"
          src={wallpapers[0].picture}
          alt=""
          fetchPriority="high"
          decoding="async"
          draggable={false}
          onLoad={evaluate}
        />
        <div ref={camera} className="stage-camera">
          {stagePlanes.map((plane) => (
            <img
              key={plane.plane}
              className={`stage-plane stage-${plane.plane}`}
              src={stagePlanePath(plane.picture)}
              alt=""
              decoding="async"
              draggable={false}
              onLoad={evaluate}
            />
          ))}
        </div>
      </div>
      <div className="stage-shading" />
      {showLights ? (
        <div ref={lights} className="stage-drift-lights" data-drifting={String(drifting)}>
          {Array.from({ length: 6 }, (_, i) => (
            <span key={i} />
          ))}
        </div>
      ) : null}
      <div className="stage-targets" role="group" aria-label={t("character.view.preview")}>
        {protagonists.map((p) => (
          <button
            key={p.id}
            type="button"
            className={`stage-hotspot stage-hotspot-${p.id}`}
            aria-label={p.fullName}
            onPointerEnter={(event) => {
              if (event.pointerType === "mouse" && !paused) onInterest({ pointed: p.id, focused: "" });
            }}
            onPointerLeave={(event) => {
              if (event.pointerType === "mouse") onInterest({ pointed: "" });
            }}
            onPointerDown={() => {
              if (!paused) onInterest({ pointed: p.id, focused: "" });
            }}
            onPointerUp={(event) => {
              if (event.pointerType !== "mouse") onInterest({ pointed: "" });
            }}
            onPointerCancel={() => onInterest({ pointed: "" })}
            onFocus={(event) => {
              if (event.currentTarget.matches(":focus-visible")) onInterest({ focused: p.id, pointed: "" });
            }}
            onBlur={() => onInterest({ focused: "" })}
            onClick={(event) => {
              if (event.detail === 0) onInterest({ focused: p.id, pointed: "" });
            }}
          >
            <span />
          </button>
        ))}
      </div>
      {character
        ? protagonists
            .filter((p) => p.id === character)
            .map((p) => (
              <div key={p.id} className={`stage-caption stage-caption-${p.id}`}>
                <strong>{p.fullName}</strong> <span>{t(p.nameKey)}</span>
              </div>
            ))
        : null}
    </section>
  );
}
