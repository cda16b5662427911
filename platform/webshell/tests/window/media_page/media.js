// Asks for capture devices as the app page and reports what it got, together
// with what the page of another origin got before it came here.
async function attempt(constraints) {
  try {
    const stream = await navigator.mediaDevices.getUserMedia(constraints);
    const got = { audio: stream.getAudioTracks().length, video: stream.getVideoTracks().length };
    stream.getTracks().forEach((t) => t.stop());
    return got;
  } catch (e) {
    return { error: String(e && e.name) };
  }
}

const ipc = window.__CORVANE_IPC__;
(async () => {
  const report = {
    foreign: new URLSearchParams(location.search).get('foreign'),
    audio: await attempt({ audio: true }),
    video: await attempt({ video: true }),
    both: await attempt({ audio: true, video: true }),
  };
  await ipc.invoke('media_report', { report });
})();
