import { useCallback, useEffect, useRef, useState } from 'react';

export const MIN_RECORDING_BYTES = 1000;
const PREFERRED_TYPES = ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4', 'audio/ogg'];

export function pickRecorderType(isTypeSupported: (t: string) => boolean): string | undefined {
  return PREFERRED_TYPES.find((t) => {
    try {
      return isTypeSupported(t);
    } catch {
      return false;
    }
  });
}

interface Active {
  recorder: MediaRecorder;
  stream: MediaStream;
  chunks: Blob[];
}

/**
 * Hold-to-speak recording: start() opens an audio-only stream and records,
 * stop() ends it and hands recordings of at least 1000 bytes to onAudio.
 * A release that comes while the microphone is still opening stops the
 * recording as soon as it starts.
 */
export function useVoiceRecorder(onAudio: (audio: Blob, mime: string) => Promise<void>) {
  const [recording, setRecording] = useState(false);
  const [transcribing, setTranscribing] = useState(false);
  const active = useRef<Active | null>(null);
  const starting = useRef(false);
  const releasedWhileStarting = useRef(false);
  const busy = useRef(false); // transcribing, read synchronously
  const onAudioRef = useRef(onAudio);
  onAudioRef.current = onAudio;

  const stop = useCallback(() => {
    if (starting.current) {
      releasedWhileStarting.current = true;
      return;
    }
    const a = active.current;
    if (!a) return;
    active.current = null;
    const type = a.recorder.mimeType || 'audio/webm';
    a.recorder.onstop = () => {
      a.stream.getTracks().forEach((t) => t.stop());
      const audio = new Blob(a.chunks, { type });
      a.chunks.length = 0;
      setRecording(false);
      if (audio.size < MIN_RECORDING_BYTES) return;
      busy.current = true;
      setTranscribing(true);
      void onAudioRef.current(audio, type).finally(() => {
        busy.current = false;
        setTranscribing(false);
      });
    };
    try {
      a.recorder.stop();
    } catch {
      a.recorder.onstop?.(new Event('stop'));
    }
  }, []);

  const start = useCallback(async () => {
    if (active.current || starting.current || busy.current) return;
    if (typeof navigator === 'undefined' || !navigator.mediaDevices?.getUserMedia || typeof MediaRecorder === 'undefined') return;
    starting.current = true;
    releasedWhileStarting.current = false;
    let stream: MediaStream | null = null;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: false });
      const type = pickRecorderType((t) => MediaRecorder.isTypeSupported(t));
      const recorder = type ? new MediaRecorder(stream, { mimeType: type }) : new MediaRecorder(stream);
      const chunks: Blob[] = [];
      recorder.ondataavailable = (e) => { if (e.data && e.data.size > 0) chunks.push(e.data); };
      recorder.start();
      active.current = { recorder, stream, chunks };
      setRecording(true);
    } catch {
      // a refused or failing microphone leaves the composer as it was
      stream?.getTracks().forEach((t) => t.stop());
    } finally {
      starting.current = false;
    }
    if (releasedWhileStarting.current) {
      releasedWhileStarting.current = false;
      stop();
    }
  }, [stop]);

  useEffect(() => () => {
    const a = active.current;
    active.current = null;
    if (a) {
      a.recorder.onstop = null;
      try { a.recorder.stop(); } catch { /* already stopped */ }
      a.stream.getTracks().forEach((t) => t.stop());
    }
  }, []);

  return { recording, transcribing, start, stop };
}
