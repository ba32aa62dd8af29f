# scipy's cKDTree with its defaults (p = 1 at query time) on one generated
# point set, raw doubles in row-major order as gen writes them:
#
#   python3 vs_scipy.py DATA QUERIES N D NQ LABEL THREADS...
#
# Prints one line per thread count, in the fields vs_r.R prints: who, label,
# n, d, threads, build seconds, query seconds (one batch of NQ queries, k = 10),
# MB the build added to the resident size, peak resident MB of the process so
# far, and the sum of the distances found. With no thread count, one line of
# the build alone (threads 0, no query).
import sys
import time

import numpy as np
from scipy.spatial import cKDTree


def status_mb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


data, queries, n, d, nq, label = sys.argv[1:7]
n, d, nq = int(float(n)), int(d), int(float(nq))
x = np.fromfile(data, dtype=np.float64).reshape(n, d)
q = np.fromfile(queries, dtype=np.float64).reshape(nq, d)
before = status_mb("VmRSS")
start = time.perf_counter()
tree = cKDTree(x)
build = time.perf_counter() - start
added = status_mb("VmRSS") - before
if len(sys.argv) == 7:
    print("scipy,%s,%d,%d,0,%.4f,NA,%.1f,%.1f,NA" % (
        label, n, d, build, added, status_mb("VmHWM")))
for threads in sys.argv[7:]:
    start = time.perf_counter()
    dist, _ = tree.query(q, k=10, p=1, workers=int(threads))
    elapsed = time.perf_counter() - start
    print("scipy,%s,%d,%d,%s,%.4f,%.4f,%.1f,%.1f,%.17g" % (
        label, n, d, threads, build, elapsed, added, status_mb("VmHWM"), dist.sum()))
