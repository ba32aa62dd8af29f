# scipy's cKDTree on the data files of bench/jobs/jobs.R, one job per process:
#   python3 bench/jobs/jobs_scipy.py JOB DIR DATA D THREADS
# with the same jobs and the same line as jobs.R prints.
import sys
import time

import numpy as np
from scipy.spatial import cKDTree

job, folder, kind, d, threads = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])


def read(what):
    return np.fromfile(f"{folder}/{kind}-d{d}-{what}.bin", dtype=np.float64).reshape(-1, d)


x = read("data")
radius = np.fromfile(f"{folder}/{kind}-d{d}-radius.bin", dtype=np.float64)
if job == "pairs":
    x = x[:100000]
q = read("query") if job in ("within", "count") else None
tree = cKDTree(x)

start = time.perf_counter()
if job == "selfknn":
    dist, index = tree.query(x, k=11, p=1, workers=threads)
    found, checksum = dist[:, 1:].size, dist[:, 1:].sum()
elif job == "within":
    lists = tree.query_ball_point(q, radius[0], p=1, workers=threads, return_sorted=True)
    found = sum(len(l) for l in lists)
    checksum = found
elif job == "count":
    counts = tree.query_ball_point(q, radius[0], p=1, workers=threads, return_length=True)
    found = checksum = counts.sum()
else:
    pairs = tree.query_pairs(radius[1], p=1, output_type="ndarray")
    found = len(pairs)
    checksum = np.abs(x[pairs[:, 0]] - x[pairs[:, 1]]).sum()
seconds = time.perf_counter() - start
print(f"scipy {job} {kind} d={d} {seconds:.3f} s results {found} checksum {checksum:.10g}")
