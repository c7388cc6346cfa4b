"""Times xmltodict on one document, the same way as xml2json_bench: parse to a
dict, then compact JSON text. Prints mean seconds per conversion, the peak
resident memory the conversions added (KiB) and the size of the result."""
import json
import resource
import sys
import time

import xmltodict


def resident_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize() // 1024


def main():
    path, rounds = sys.argv[1], int(sys.argv[2])
    with open(path, "rb") as f:
        xml = f.read()
    before = resident_kib()
    start = time.perf_counter()
    for _ in range(rounds):
        text = json.dumps(xmltodict.parse(xml), separators=(",", ":"), ensure_ascii=False)
    took = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print("%.6f %d %d" % (took / rounds, peak - before, len(text.encode())))


main()
