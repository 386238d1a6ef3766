#!/usr/bin/env python3
"""The lookup as a user might script it with the standard library alone:
urllib on a pool of n threads, each page decoded by its declared charset and
the filing text cut out. Prints the same key=value line as bench_batch.

    ref_urllib.py BASE_URL DOMAINS THREADS
"""
import resource
import sys
import time
import urllib.request
from concurrent.futures import ThreadPoolExecutor

DETAILS = '<td width="7%"><b>详细信息</b></td>'


def lookup(base: str, domain: str):
    try:
        with urllib.request.urlopen(f"{base}/search/{domain}", timeout=30) as answer:
            page = answer.read().decode(answer.headers.get_content_charset() or "latin-1", "replace")
    except OSError:
        return None
    at = page.find(DETAILS)
    if at < 0:
        return None
    rest = page[at:]
    a = rest.find('target="_blank">')
    b = rest.find("</a>")
    filing = rest[max(a, 0):b if b > a else max(a, 0)].replace('"', "").replace("target=_blank>", "")
    return f"{domain} {filing}" if "ICP" in filing else f"{domain}  未备案"


def main() -> int:
    base, count, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    # Loopback only: never let a proxy from the environment take the requests.
    urllib.request.install_opener(urllib.request.build_opener(urllib.request.ProxyHandler({})))
    domains = [f"site{i:06d}.example.cn" for i in range(count)]
    cpu_start = sum(resource.getrusage(resource.RUSAGE_SELF)[:2])
    start = time.perf_counter()
    with ThreadPoolExecutor(max_workers=n) as pool:
        results = list(pool.map(lambda d: lookup(base, d), domains))
    seconds = time.perf_counter() - start
    cpu = sum(resource.getrusage(resource.RUSAGE_SELF)[:2]) - cpu_start
    filed = sum(r is not None for r in results)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"mode=python N={count} n={n} seconds={seconds:.4f} lookups_per_s={count / seconds:.1f} "
          f"us_per_lookup={seconds * 1e6 / count:.2f} results={filed} max_gap_ms=0.0 peak_rss_mib={peak:.1f} "
          f"cpu_us_per_lookup={cpu * 1e6 / count:.1f} ui_cpu_us_per_lookup=0.0",
          flush=True)
    return 0 if filed == count else 1


if __name__ == "__main__":
    sys.exit(main())
