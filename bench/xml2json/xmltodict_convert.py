"""Times xmltodict on one document the way xml2json_bench times the others:
parse to a dict, then compact JSON text; once, then N more times. Prints the
seconds of the first conversion, the mean seconds of the others, the peak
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

    def convert():
        return json.dumps(xmltodict.parse(xml), separators=(",", ":"), ensure_ascii=False)

    start = time.perf_counter()
    text = convert()
    cold = time.perf_counter() - start
    start = time.perf_counter()
    for _ in range(rounds):
        text = convert()
    warm = (time.perf_counter() - start) / rounds
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print("%.6f %.6f %d %d" % (cold, warm, peak - before, len(text.encode())))

main()
