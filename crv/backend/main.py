"""Entry of the stand-in backend: `python3 -m backend.main` in the backend directory."""
import os
import signal
import sys

from backend import standin

_FDS_AT_START = standin.open_fds() if os.path.isdir("/proc/self/fd") else []


def main():
    standin.dump_environment(_FDS_AT_START)
    host = os.environ.get("BIND_ADDRESS", "127.0.0.1")
    port = int(os.environ.get("PORT") or os.environ.get("CORVANE_BACKEND_PORT") or "8000")

    def stop(signum, frame):
        sys.stdout.flush()
        os._exit(0)

    # a terminal's Ctrl-C reaches the backend and the daemon together: end at once either way
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    standin.apply_start_behaviour()

    from backend.app import App, serve
    app = App()
    app.load_routes()
    server = serve(host, port, app)
    print("stand-in backend listening on %s:%d" % (host, port), flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
