// An input bound to an input mask. The mask is rebuilt only when maskKey
// changes; the shown text follows `value` and every accepted text is reported.
import IMask, { type InputMask } from 'imask';
import { forwardRef, useEffect, useImperativeHandle, useRef, type InputHTMLAttributes } from 'react';

export type MaskOptions = Record<string, unknown>;

export interface MaskInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange' | 'defaultValue'> {
  mask: MaskOptions;
  /** Identifies the mask; a new key rebuilds it. */
  maskKey: string;
  value: string;
  onAccept(text: string, unmasked: string): void;
}

export const MaskInput = forwardRef<HTMLInputElement | null, MaskInputProps>(function MaskInput(
  { mask, maskKey, value, onAccept, ...inputProps },
  forwarded,
) {
  const inputRef = useRef<HTMLInputElement | null>(null);
  const maskRef = useRef<InputMask<MaskOptions> | null>(null);
  const syncing = useRef(false);
  const accept = useRef(onAccept);
  accept.current = onAccept;
  const latestValue = useRef(value);
  latestValue.current = value;
  const latestMask = useRef(mask);
  latestMask.current = mask;
  useImperativeHandle(forwarded, () => inputRef.current as HTMLInputElement);

  useEffect(() => {
    const el = inputRef.current;
    if (!el) return undefined;
    const m = IMask(el, latestMask.current as never) as unknown as InputMask<MaskOptions>;
    maskRef.current = m;
    syncing.current = true;
    m.value = latestValue.current;
    syncing.current = false;
    const onMaskAccept = () => {
      if (!syncing.current) accept.current(m.value, m.unmaskedValue);
    };
    m.on('accept', onMaskAccept);
    return () => {
      m.off('accept', onMaskAccept);
      m.destroy();
      maskRef.current = null;
    };
  }, [maskKey]);

  useEffect(() => {
    const m = maskRef.current;
    if (!m || m.value === value) return;
    syncing.current = true;
    m.value = value;
    syncing.current = false;
  }, [value, maskKey]);

  return <input ref={inputRef} {...inputProps} />;
});
