"""faiss' exact L1 scan, IndexFlat(d, METRIC_L1), timed on uniform points.

    python3 bench/faiss/brute_l1.py N D QUERIES K THREADS [RUNS]

Prints one line: n d queries k threads seconds Gterms/s, the seconds the
fastest of RUNS (default 2) searches of every query. The points are uniform in
[0, 1)^d, as the brute-force scan benchmark's, in float32 (faiss' only type).
"""
import sys
import time

import faiss
import numpy as np


def main(argv):
    if len(argv) not in (6, 7):
        sys.exit(__doc__)
    n, d, queries, k, threads = (int(float(a)) for a in argv[1:6])
    runs = int(argv[6]) if len(argv) == 7 else 2
    faiss.omp_set_num_threads(threads)
    draw = np.random.RandomState(d)
    data = draw.random_sample((n, d)).astype(np.float32)
    query = draw.random_sample((queries, d)).astype(np.float32)
    index = faiss.IndexFlat(d, faiss.METRIC_L1)
    index.add(data)
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        index.search(query, k)
        best = min(best, time.perf_counter() - start)
    terms = float(n) * queries * d
    print(f"{n} {d} {queries} {k} {threads} {best:.3f} {terms / best / 1e9:.3f}")


if __name__ == "__main__":
    main(sys.argv)
