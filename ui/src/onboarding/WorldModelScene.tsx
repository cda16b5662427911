import { useEffect, useState, type CSSProperties } from 'react';

// Decorative backgrounds drawn by the page itself: nothing is fetched, so no
// outside script ever runs in the privileged window.
const SCENES: Record<string, string> = {
  lady_justice:
    'radial-gradient(circle at 70% 40%, rgba(212,175,55,0.35), transparent 45%), radial-gradient(circle at 60% 80%, rgba(120,90,30,0.3), transparent 50%), #0a0a0a',
  personal_bust:
    'radial-gradient(circle at 68% 38%, rgba(180,180,200,0.3), transparent 42%), radial-gradient(circle at 75% 75%, rgba(70,80,120,0.35), transparent 50%), #0a0a0a',
  brief_case:
    'radial-gradient(circle at 72% 45%, rgba(120,72,40,0.4), transparent 45%), radial-gradient(circle at 60% 70%, rgba(60,90,70,0.3), transparent 50%), #0a0a0a',
};

export function WorldModelScene({ scene }: { scene: string }) {
  const [shown, setShown] = useState(false);
  const background = SCENES[scene];

  useEffect(() => {
    setShown(false);
    const t = setTimeout(() => setShown(true), 100);
    return () => clearTimeout(t);
  }, [scene]);

  if (!background) {
    return <div role="alert" style={{ position: 'absolute', top: 8, right: 8, color: '#f87171', fontSize: 11 }}>Failed to initialize scene</div>;
  }
  const style: CSSProperties = {
    position: 'absolute',
    inset: 0,
    background,
    opacity: shown ? 1 : 0,
    filter: shown ? 'blur(0px)' : 'blur(20px)',
    transition: 'opacity 1s ease, filter 1s ease',
  };
  return <div className="world-model-scene" data-scene={scene} aria-hidden="true" style={style} />;
}
