"""Client half of graph_api_bench.sh: times the graph routes of a daemon on 127.0.0.1:<port>."""
import collections
import http.client
import json
import re
import shutil
import subprocess
import socket
import sys
import time

port = int(sys.argv[1])
deadline = time.monotonic() + 60
while True:
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("daemon not listening")
        time.sleep(0.1)

conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)


def call(method, path, body=None):
    headers = {"Content-Type": "application/json"} if body is not None else {}
    start = time.perf_counter()
    conn.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
    r = conn.getresponse()
    data = r.read()
    elapsed = time.perf_counter() - start
    if r.status != 200:
        sys.exit("%s %s -> %d %s" % (method, path, r.status, data[:200]))
    return elapsed, data


t, data = call("POST", "/api/graph/load")
stats = json.loads(data)["stats"]
print("cold load (scan + build): %.2f s; %d instances, %d links" % (t, stats["node_count"], stats["edge_count"]))
t, data = call("GET", "/api/graph/nodes_links")
degree = collections.Counter()
for link in json.loads(data)["links"]:
    degree[link["source"]] += 1
    degree[link["target"]] += 1
busy, busy_degree = degree.most_common(1)[0]
print("busiest node %s (%d link ends)" % (busy, busy_degree))


def measure(name, method, path, body=None, runs=200, finds=False):
    """Times `runs` calls; with `finds`, a first answer without nodes stops the run: its figure would time a miss."""
    times, size = [], 0
    _, data = call(method, path, body)  # warm
    if finds and not json.loads(data)["nodes"]:
        sys.exit("%s %s found nothing: the row would not time what it names" % (method, path))
    for _ in range(runs):
        t, data = call(method, path, body)
        times.append(t)
        size = len(data)
    times.sort()
    p50, p99 = times[len(times) // 2], times[min(len(times) - 1, int(len(times) * 0.99))]
    print("%-34s p50 %9.3f ms   p99 %9.3f ms   %10d bytes" % (name, p50 * 1e3, p99 * 1e3, size))
    return p50, data


measure("stats", "GET", "/api/graph/stats")
# the generated leaf values read "value <n>": this finds its 50 within the first instances
measure("search (q=value 1, limit 50)", "GET", "/api/graph/search?q=value%201", finds=True)
measure("search (no match, whole store)", "GET", "/api/graph/search?q=zzzz-no-match", runs=20)
measure("expand (busy node)", "GET", "/api/graph/expand?node_id=" + busy)
for depth in (3, 6):
    body = {"startKey": busy, "maxDepth": depth}
    p50, data = measure("traverse_levels depth %d" % depth, "POST", "/api/graph/traverse_levels", body, runs=20)
    n = len(json.loads(data)["order"])
    print("%-34s %d nodes, %.2f µs per node" % ("", n, p50 * 1e6 / max(n, 1)))
    p50, data = measure("traverse_levels_binary depth %d" % depth, "POST", "/api/graph/traverse_levels_binary", body,
                        runs=20)
    print("%-34s %.2f µs per node" % ("", p50 * 1e6 / max(n, 1)))
measure("topology (focal, 2 hops)", "GET", "/api/graph/topology?focal_key=" + busy)
measure("topology (whole graph)", "GET", "/api/graph/topology?threshold=18446744073709551615", runs=10)
p50, data = measure("all_instances", "GET", "/api/graph/all_instances", runs=10)
print("all_instances JSON (http.client): %.0f MB/s" % (len(data) / p50 / 1e6))


recv_buf = bytearray(256 << 20)  # allocated (and faulted in) once, reused by every run


def raw_get(path):
    """One GET on a fresh connection, the body read straight into one reused
    buffer: http.client's own copying would otherwise be what is measured."""
    global recv_buf
    start = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(("GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n" % path).encode())
    got = 0
    with memoryview(recv_buf) as view:
        while got < len(recv_buf):
            n = s.recv_into(view[got:])
            if n == 0:
                break
            got += n
    s.close()
    elapsed = time.perf_counter() - start
    if got == len(recv_buf):
        sys.exit("answer larger than the receive buffer")
    head_end = recv_buf.find(b"\r\n\r\n", 0, 65536)
    return elapsed, got - head_end - 4


raw_get("/api/graph/all_instances")
times = []
for _ in range(10):
    t, size = raw_get("/api/graph/all_instances")
    times.append(t)
times.sort()
print("all_instances JSON (socket client): p50 %.3f ms, %.0f MB/s" % (times[5] * 1e3, size / times[5] / 1e6))


# The O(1) routes again under wrk (one connection, back-to-back requests):
# its latency histogram leaves out this client's own overhead.
if shutil.which("wrk"):
    print("wrk, 1 thread, 1 connection, 3 s per route:")
    for name, path in (("stats", "/api/graph/stats"), ("node", "/api/graph/node?node_id=" + busy),
                       ("expand (busy node)", "/api/graph/expand?node_id=" + busy),
                       ("topology (focal, 2 hops)", "/api/graph/topology?focal_key=" + busy)):
        out = subprocess.run(["wrk", "-t1", "-c1", "-d3s", "--latency", "http://127.0.0.1:%d%s" % (port, path)],
                             capture_output=True, text=True, check=True).stdout
        pct = dict(re.findall(r"^\s+(50|99)%\s+(\S+)", out, re.M))
        rps = re.search(r"Requests/sec:\s+(\S+)", out).group(1)
        print("%-34s p50 %10s   p99 %10s   %s requests/s" % (name, pct.get("50"), pct.get("99"), rps))
else:
    print("(wrk not installed: apt-get install wrk for the wrk rows)")
