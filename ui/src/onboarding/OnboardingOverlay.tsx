import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { api } from '../api/endpoints';
import { answeredStaffId, errorText, login as loginRequest, setAuthSession } from '../api';
import { completeOnboarding, isAuthStoragePopulated, openUrl } from '../bridge';
import { extractCreatedId } from '../forms/extractCreatedId';
import { InstanceForm } from '../forms/InstanceForm';
import { useToast } from '../telemetry';
import { Logo } from '../boot/Logo';
import { playWelcomeChime } from './chime';
import { credentialsFromValues, credentialsJson, downloadCredentials } from './credentials';
import { parseWorldModelOptions, presentationFor, type WorldModelOption } from './worldModel';
import { WorldModelScene } from './WorldModelScene';

export type OnboardingStep = 'welcome' | 'world-model' | 'person' | 'login' | 'credentials' | 'assistant' | 'api-key';

const AGREEMENT_URL = String((import.meta.env as Record<string, unknown>).VITE_BETA_AGREEMENT_URL ?? '').trim();

const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function withTimeout<T>(p: Promise<T>, ms: number, fallback: T): Promise<T> {
  return Promise.race([p, new Promise<T>((r) => setTimeout(() => r(fallback), ms))]);
}

export interface OnboardingOverlayProps {
  /** Reloads the page once the installation is marked onboarded. */
  onFinished?: () => void;
}

export function OnboardingOverlay({ onFinished = () => window.location.reload() }: OnboardingOverlayProps) {
  const { notify } = useToast();
  const [step, setStep] = useState<OnboardingStep>('welcome');
  const [visible, setVisible] = useState(true);
  const [disclaimerOpen, setDisclaimerOpen] = useState(false);
  const [accepted, setAccepted] = useState(false);
  const [agreeTicked, setAgreeTicked] = useState(false);
  const [credentials, setCredentials] = useState<{ username: string; password: string } | null>(null);
  const finalising = useRef(false);
  const chimed = useRef(false);
  const stepRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    const root = document.documentElement;
    const previous = root.getAttribute('data-theme');
    root.setAttribute('data-theme', 'dark');
    return () => {
      if (previous === null) root.removeAttribute('data-theme');
      else root.setAttribute('data-theme', previous);
    };
  }, []);

  const finalise = useCallback(async () => {
    if (finalising.current) return;
    finalising.current = true;
    try {
      await completeOnboarding();
      setVisible(false);
      onFinished();
    } catch (e) {
      notify({
        kind: 'error',
        message: `Failed to finalize install: ${errorText(e)}. Try again or quit and relaunch.`,
        duration: 10_000,
      });
    } finally {
      finalising.current = false;
    }
  }, [notify, onFinished]);

  // A crash after the login was stored but before the finish: skip straight to it.
  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        const populated = await withTimeout(isAuthStoragePopulated(), 2000, false);
        if (!populated || !alive) return;
        const status = await withTimeout(api.checkOnboardingStatus() as Promise<unknown>, 3000, null);
        if (alive && status && (status as { has_user?: unknown }).has_user === true) void finalise();
      } catch {
        // recovery is best effort
      }
    })();
    return () => {
      alive = false;
    };
  }, [finalise]);

  useEffect(() => {
    if (step === 'welcome' && !chimed.current) {
      chimed.current = true;
      playWelcomeChime();
    }
    const el = stepRef.current?.querySelector<HTMLElement>(FOCUSABLE);
    el?.focus();
  }, [step, disclaimerOpen]);

  const trapTab = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'Tab') return;
    const items = Array.from(e.currentTarget.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((x) => !x.hasAttribute('disabled'));
    if (items.length === 0) return;
    const firstEl = items[0];
    const lastEl = items[items.length - 1];
    if (e.shiftKey && document.activeElement === firstEl) {
      e.preventDefault();
      lastEl.focus();
    } else if (!e.shiftKey && document.activeElement === lastEl) {
      e.preventDefault();
      firstEl.focus();
    }
  };

  if (!visible) return null;

  const container = (content: ReactNode) => (
    <div ref={stepRef} data-step={step} data-step-active="true" onKeyDown={trapTab} style={{ position: 'relative', width: '100%', height: '100%' }}>
      {content}
    </div>
  );

  let body: ReactNode;
  if (step === 'welcome') {
    body = container(
      <div className="onboarding-welcome" style={{ height: '100%', display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 12, animation: WELCOME_ANIMATION }}>
        <Logo size={48} />
        <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
          <strong style={{ letterSpacing: 3, fontSize: 24 }}>CORVANE</strong>
          <span style={{ fontSize: 10, border: '1px solid currentColor', padding: '0 4px', borderRadius: 3 }}>ALPHA 0.3</span>
        </div>
        <div style={{ fontSize: 12, letterSpacing: 2, opacity: 0.7 }}>WELCOME – BEGIN SETUP</div>
        <button type="button" title="Continue" onClick={() => (accepted ? setStep('world-model') : setDisclaimerOpen(true))}>→</button>
        {disclaimerOpen && (
          <div role="dialog" aria-modal="true" aria-label="Alpha disclaimer" style={{ position: 'fixed', inset: 0, background: 'rgba(0,0,0,0.7)', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
            <div style={{ width: 520, maxWidth: '92vw', background: '#111', border: '1px solid #262626', borderRadius: 10, padding: 24, display: 'flex', flexDirection: 'column', gap: 12 }}>
              <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 11, opacity: 0.7 }}>
                <span>System Notice</span>
                <span>Build 0.3.0-alpha</span>
              </div>
              <h2 style={{ margin: 0 }}>Alpha Release Disclaimer</h2>
              <p style={{ margin: 0 }}>
                {'You are accessing an early development build of '}
                <strong>Corvane</strong>
                {'. System stability is not guaranteed. Data structures, ontology definitions, and stored information may be subject to breaking changes or loss without notice.'}
              </p>
              <p style={{ margin: 0 }}>
                {'By proceeding, you agree to the '}
                {AGREEMENT_URL ? (
                  <a href={AGREEMENT_URL} onClick={(e) => { e.preventDefault(); void openUrl(AGREEMENT_URL); }}>Beta Test Agreement</a>
                ) : (
                  <span>Beta Test Agreement</span>
                )}
                {'.'}
              </p>
              <label style={{ display: 'flex', gap: 8 }}>
                <input type="checkbox" checked={agreeTicked} onChange={(e) => setAgreeTicked(e.target.checked)} />
                I have read and agree to the Beta Test Agreement
              </label>
              <button type="button" disabled={!agreeTicked} onClick={() => { setAccepted(true); setDisclaimerOpen(false); setStep('world-model'); }}>
                Agree &amp; Continue
              </button>
            </div>
          </div>
        )}
      </div>,
    );
  } else if (step === 'world-model') {
    body = container(<WorldModelStep onChosen={() => setStep('person')} />);
  } else if (step === 'person') {
    body = container(
      <FormStep title="How Corvane Works"
        text="Corvane treats reality as a continuous, immutable stream of events, structured by your selected world model (ontology). Your personal entity anchors this timeline, allowing you to replay history like a video and verify the truth of any moment.">
        <InstanceForm key="person" selectedInstanceType="Person" targetStore="default" submitLabel="Save Profile & Continue"
          onInstanceCreated={(answer) => { if (extractCreatedId(answer)) setStep('login'); }} />
      </FormStep>,
    );
  } else if (step === 'login') {
    body = container(
      <FormStep title="Authenticate Your Entity"
        text={<>{'In most systems, you are a row in a table. Here, you are a independent entity. '}<br />{' Link your personal entity to your login information, ensuring that every action you take on the timeline is undeniably yours.'}</>}>
        <InstanceForm key="user" selectedInstanceType="User" targetStore="auth" submitLabel="Create Login & Continue"
          onInstanceCreated={(_answer, values) => {
            const c = credentialsFromValues(values as Parameters<typeof credentialsFromValues>[0]);
            if (c.username && c.password) {
              void loginRequest(c.username, c.password)
                .then((a) => setAuthSession(a.access_token, answeredStaffId(a, c.username)))
                .catch(() => undefined);
            }
            setCredentials(c);
            setStep('credentials');
          }} />
      </FormStep>,
    );
  } else if (step === 'credentials') {
    const json = credentialsJson(credentials ?? { username: '', password: '' });
    body = container(
      <FormStep title="Save Credentials"
        text="Download and store your username and password in a safe place. You’ll need them to sign in to Corvane. Passwords can’t be reset or recovered in this alpha build.">
        <pre data-testid="credentials-json" style={{ background: '#111', padding: 12, borderRadius: 6 }}>{json}</pre>
        <div style={{ display: 'flex', gap: 8 }}>
          <button type="button" onClick={() => void downloadCredentials(json)}>Download credentials</button>
          <button type="button" onClick={() => setStep('assistant')}>Continue</button>
        </div>
      </FormStep>,
    );
  } else if (step === 'assistant') {
    body = container(
      <FormStep title="Enable AI Assistant"
        text="Powered by Corvane Ontology, your AI Assistant will traverse (bridge) a rigorous graph of truth to derive meaning in its response. This structural constraint is the only concrete solution to hallucination in language models, essential even as model capabilities approach infinity.">
        <div style={{ display: 'flex', gap: 12 }}>
          <button type="button" onClick={() => setStep('api-key')}>
            <strong>Enable AI</strong><br /><small>Use AI to answer questions about your data.</small>
          </button>
          <button type="button" onClick={() => void finalise()}>
            <strong>Skip for now</strong><br /><small>Continue without AI features.</small>
          </button>
        </div>
      </FormStep>,
    );
  } else {
    body = container(
      <FormStep title="Add your API Key" text="Please enter your API key to enable AI features. Your key is stored securely on your device.">
        <a href="#back" onClick={(e) => { e.preventDefault(); setStep('assistant'); }}>Back</a>
        <InstanceForm key="api" selectedInstanceType="API" targetStore="api" submitLabel="Complete Setup" onInstanceCreated={() => void finalise()} />
      </FormStep>,
    );
  }

  return (
    <div className="onboarding-overlay" data-boot-screen="onboarding"
      style={{ position: 'fixed', inset: 0, background: '#0a0a0a', color: '#e5e5e5', zIndex: 99999, overflow: 'auto' }}>
      {body}
    </div>
  );
}

function FormStep({ title, text, children }: { title: string; text: ReactNode; children: ReactNode }) {
  return (
    <div style={{ maxWidth: 640, margin: '48px auto', padding: 24, display: 'flex', flexDirection: 'column', gap: 16 }}>
      <h1 style={{ margin: 0 }}>{title}</h1>
      <p style={{ margin: 0, opacity: 0.8 }}>{text}</p>
      {children}
    </div>
  );
}

const WELCOME_EASE = 'cubic-bezier(0.16, 1, 0.3, 1)';
export const WELCOME_ANIMATION = `corvane-welcome-fade 600ms ${WELCOME_EASE}, corvane-welcome-rise 300ms ${WELCOME_EASE}`;

function WorldModelStep({ onChosen }: { onChosen: () => void }) {
  const { notify } = useToast();
  const [options, setOptions] = useState<WorldModelOption[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const [highlight, setHighlight] = useState(0);
  const listRef = useRef<HTMLUListElement | null>(null);

  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const load = async () => {
      try {
        const { options: opts, selected: sel } = parseWorldModelOptions(await api.getWorldModel());
        if (!alive) return;
        if (opts.length > 0) {
          setOptions(opts);
          setSelected(sel ?? opts[0].file);
          return;
        }
      } catch {
        // asked again below
      }
      if (alive) timer = setTimeout(() => void load(), 2000);
    };
    void load();
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, []);

  const choose = async (option: WorldModelOption | undefined) => {
    if (option && !option.selectable) return;
    if (!option?.file) {
      notify({ kind: 'error', message: 'Please select a world model to continue.' });
      return;
    }
    try {
      await api.setWorldModel(option.file);
      onChosen();
    } catch (e) {
      notify({ kind: 'error', message: e instanceof Error && e.message ? e.message : 'Failed to save world model selection.' });
    }
  };

  const previewFile = hovered ?? selected;
  const previewOption = options.find((o) => o.file === previewFile);
  const presentation = presentationFor(previewFile);
  const description = previewOption && !previewOption.selectable && previewOption.description ? previewOption.description : presentation.description;

  const onKey = (e: ReactKeyboardEvent) => {
    if (options.length === 0) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const next = Math.max(0, Math.min(options.length - 1, highlight + (e.key === 'ArrowDown' ? 1 : -1)));
      setHighlight(next);
      setHovered(options[next].file);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      void choose(options[highlight]);
    }
  };

  return (
    <div style={{ position: 'absolute', inset: 0 }}>
      <WorldModelScene scene={presentation.scene} />
      <div style={{ position: 'absolute', inset: 0, background: 'linear-gradient(90deg, rgba(10,10,10,0.95) 0%, rgba(10,10,10,0.4) 60%, transparent 100%)' }} />
      <div style={{ position: 'relative', display: 'flex', height: '100%', padding: 48, gap: 48 }}>
        <div style={{ flex: 1, alignSelf: 'center' }}>
          <h1 data-testid="world-model-title">{presentation.title}</h1>
          <p style={{ opacity: 0.8 }}>{description}</p>
        </div>
        <div style={{ width: 320, alignSelf: 'center' }}>
          <h2 style={{ fontSize: 13, letterSpacing: 2 }}>Select World Model</h2>
          <ul ref={listRef} role="listbox" tabIndex={0} aria-label="Select World Model" onKeyDown={onKey}
            style={{ listStyle: 'none', padding: 0, margin: 0, display: 'flex', flexDirection: 'column', gap: 4 }}>
            {options.map((o, i) => (
              <li key={o.file} role="option" aria-selected={i === highlight} aria-disabled={!o.selectable}
                data-file={o.file}
                onMouseEnter={() => {
                  setHighlight(i);
                  setHovered(o.file);
                }}
                onMouseLeave={() => setHovered(null)}
                onClick={() => void choose(o)}
                style={{
                  padding: '8px 12px', borderRadius: 6, cursor: o.selectable ? 'pointer' : 'default',
                  opacity: o.selectable ? 1 : 0.4, background: i === highlight ? '#1f1f1f' : 'transparent',
                  display: 'flex', justifyContent: 'space-between',
                }}>
                <span>{o.label}</span>
                {!o.selectable && o.tag && <small>{o.tag}</small>}
              </li>
            ))}
          </ul>
        </div>
      </div>
    </div>
  );
}
