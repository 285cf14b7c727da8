"""Writes the benchmark report (Markdown) and its chart (PNG) from the results
file that tests/bench/run fills.

Usage: report.py RESULTS REPORT.md CHART.png
       report.py --linux LINUX_RESULTS REPORT.md   (the "Linux images" section alone,
       from tests/bench/linux, in place of an earlier run's or at the end)
       report.py --linux-aarch64 RESULTS REPORT.md   (the same for the aarch64 section,
       from tests/bench/linux-aarch64)

Every line of RESULTS is "KEY [NAME] VALUES...". Times are in milliseconds,
sizes in bytes; the values of one measure are its runs, reduced here to their
median.
"""
import os
import statistics
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

MiB = 1024 * 1024
SIZES = ["small", "medium", "large"]
UNPACK_TARGET = 1.25
READER_TARGET = 1.05
MEMORY_MARGIN = 16 * MiB
attached_window = 128 * 1024  # the reader's window (attached_window_size)
SIZE_TARGET = 1.02
PROGRAM_COLD_TARGET = 1.0
PROGRAM_WARM_TARGET = 1.2  # empty process starts
WARM_TARGET = 1.2
COLD_TARGET = 1.25
SPLASH_TARGET_MS = 100
UNCHANGED_TARGET = 0.02
NAMED = {"payload_bytes", "payload_files", "frame_bytes", "frame_window", "image_bytes", "pack_ms", "tar_zstd_bytes",
         "pack_once_ms", "startup_host_ms", "startup_packed_ms", "startup_reused_warm_ms",
         "startup_reused_first_ms", "native_ms", "native_peak_bytes", "process_ms", "unpack_ms",
         "stream_bytes", "reader_instructions", "reader_ms", "peak_bytes", "splash_ms", "splash_lookup_us",
         "program_ms"}


def load(path):
    named, plain = {}, {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] in NAMED:
                named.setdefault(words[0], {})[words[1]] = [float(w) for w in words[2:]]
            else:
                plain[words[0]] = " ".join(words[1:])
    return named, plain


def verdict(ok):
    return "met" if ok else "**missed**"


def mib(b):
    return b / MiB


def compare(ratio, what):
    """Words for a ratio of two times that should be near 1: "... than WHAT"."""
    if abs(ratio - 1) < 0.05:
        return f"as fast as {what}, within 5 %"
    return f"{100 * abs(ratio - 1):.0f} % {'slower' if ratio > 1 else 'faster'} than {what}"


def added(ms):
    return f"{ms:.0f} ms" if ms >= 5 else f"nothing measurable ({ms:.0f} ms)"


class Results:
    def __init__(self, path):
        self.r, self.info = load(path)

    def one(self, key, name):
        return self.r[key][name][0]

    def med(self, key, name):
        return statistics.median(self.r[key][name])

    def peaks(self, label):
        """Medians of the parent's and the child's peaks ("parent child" pairs, one per run)."""
        values = self.r["peak_bytes"][label]
        return statistics.median(values[0::2]), statistics.median(values[1::2])


def main(results_path, report_path, chart_path):
    res = Results(results_path)
    info = res.info
    levels = dict(zip(SIZES, info["levels"].split()))
    runs = int(info["runs"])

    # Start-up.
    startup = {}
    for s in SIZES:
        host, packed = res.med("startup_host_ms", s), res.med("startup_packed_ms", s)
        startup[s] = {"host": host, "packed": packed, "overhead": packed - host, "ratio": packed / host}
    process_plain, process_shell32 = res.med("process_ms", "plain"), res.med("process_ms", "shell32")
    shell32_cost = process_shell32 - process_plain

    # Unpack.
    stream = res.one("stream_bytes", "medium")
    u = {k: statistics.median(v) for k, v in res.r["unpack_ms"].items()}
    zstd_ms = u["zstd_file"]
    unpack_ratio = u["unpack_once_image"] / zstd_ms

    # Reader.
    ins_reader, ins_plain = res.one("reader_instructions", "reader"), res.one("reader_instructions", "plain")
    t_reader, t_plain = res.one("reader_ms", "reader"), res.one("reader_ms", "plain")
    ins_ratio, time_ratio = ins_reader / ins_plain, t_reader / t_plain

    # Memory.
    host_peak = res.peaks("host")[0]
    memory = {}
    for s in SIZES:
        parent, child = res.peaks(s)
        window = res.one("frame_window", s)
        memory[s] = {"parent": parent, "child": child, "window": window, "frame": res.one("frame_bytes", s),
                     "target": window + MEMORY_MARGIN}

    # Reused extraction, and the cold start against native unpacking.
    reused, cold = {}, {}
    for s in SIZES:
        x = startup[s]
        warm, first = res.med("startup_reused_warm_ms", s), res.med("startup_reused_first_ms", s)
        reused[s] = {"warm": warm, "first": first, "warm_ratio": warm / x["host"], "first_ratio": first / x["packed"]}
        native, native_peak = res.med("native_ms", s), res.med("native_peak_bytes", s)
        cold[s] = {"native": native, "ratio": x["packed"] / native, "native_peak": native_peak,
                   "peak_ratio": memory[s]["parent"] / native_peak}

    # Packing.
    pack_ms, tar_ms = res.med("pack_ms", "quarne"), res.med("pack_ms", "tar_zstd")
    image_size, frame_size = res.one("image_bytes", "medium"), res.one("frame_bytes", "medium")
    tar_size = res.one("tar_zstd_bytes", "medium")
    size_ratio = image_size / tar_size

    # Splash.
    splash = {k: res.med("splash_ms", k) for k in ("empty", "first_window", "shown", "plain_small")}
    splash_over_empty = splash["shown"] - splash["empty"]
    lookup_share = res.one("splash_lookup_us", "one") / 1000 / splash["plain_small"]

    # Where the medium payload's start-up overhead goes.
    m = startup["medium"]
    decode = u["unpack_once_image_decode"]
    files = u["unpack_once_image"] - decode
    parts = [("dll_host run (reference)", m["host"]), ("decoding", decode),
             ("writing the files", files), ("removing the folder", u["remove"])]
    parts.append(("the rest: the second process", m["packed"] - sum(v for _, v in parts)))
    shell32_imported = any(name.lower() == "shell32.dll" for name in info["launcher_imports"].split())

    # A program as the main entry.
    prog = {k: statistics.median(v) for k, v in res.r["program_ms"].items()}
    program_cold_ratio = prog["program"] / prog["dll"]
    program_warm_overhead = (prog["reused_warm"] - prog["direct"]) / prog["empty"]

    rate = lambda ms: mib(stream) / (ms / 1000)  # noqa: E731
    out = []
    w = out.append
    w("# Benchmarks")
    w("")
    w(f"Measured {info['date']} by `make bench` (tests/bench/run took {info['suite_seconds']} s) on {info['cores']} "
      f"cores ({info['cpu']}), {info['wine']}, zstd {info['zstd']}. Every figure is a ratio against a reference "
      f"measured in the same run, back to back; times are medians of {runs} runs (packing: {info['pack_runs']} "
      f"runs). Other work may share the machine (load average at the end: {info['load']}): single times are "
      "noisy, the ratios are what to compare.")
    w("")
    w("![Ratios of this run](figures.png)")
    w("")
    w("## Targets")
    w("")
    w("| measure | this run | target | |")
    w("|---|---|---|---|")
    w(f"| unpack: the entry loop as the image runs it / native `zstd -d` | {unpack_ratio:.2f} | at most "
      f"{UNPACK_TARGET} | {verdict(unpack_ratio <= UNPACK_TARGET)} |")
    w(f"| reader overhead over a plain decode loop, instructions | {100 * (ins_ratio - 1):+.1f} % | at most "
      f"+{100 * (READER_TARGET - 1):.0f} % | {verdict(ins_ratio <= READER_TARGET)} |")
    w(f"| reader overhead over a plain decode loop, median time | {100 * (time_ratio - 1):+.1f} % | at most "
      f"+{100 * (READER_TARGET - 1):.0f} % | {verdict(time_ratio <= READER_TARGET)} |")
    for s in SIZES:
        w(f"| reused extraction: warm start / dll_host, {s} payload | {reused[s]['warm_ratio']:.2f} | at most "
          f"{WARM_TARGET} | {verdict(reused[s]['warm_ratio'] <= WARM_TARGET)} |")
    for s in SIZES:
        w(f"| cold start: packaged run / native `tar -x` and `rm -rf`, {s} payload | {cold[s]['ratio']:.2f} | at most "
          f"{COLD_TARGET} | {verdict(cold[s]['ratio'] <= COLD_TARGET)} |")
    for s in SIZES:
        x = memory[s]
        w(f"| parent's peak working set, {s} payload | {mib(x['parent']):.1f} MiB | window + 16 MiB = "
          f"{mib(x['target']):.0f} MiB | {verdict(x['parent'] <= x['target'])} |")
    w(f"| packed image / `tar \\| zstd -19 --long=27`, medium payload | {size_ratio:.3f} | at most {SIZE_TARGET} | "
      f"{verdict(size_ratio <= SIZE_TARGET)} |")
    w(f"| splash on screen, above an empty process's run (section 8) | {splash_over_empty:.0f} ms | under "
      f"{SPLASH_TARGET_MS} ms | {verdict(splash_over_empty < SPLASH_TARGET_MS)} |")
    w(f"| an image without a splash: looking for one / its start (section 8) | {100 * lookup_share:.4f} % | at most "
      f"{100 * UNCHANGED_TARGET:.0f} % | {verdict(lookup_share <= UNCHANGED_TARGET)} |")
    w(f"| program main: cold start / the same payload with a DLL main, small payload | {program_cold_ratio:.2f} | "
      f"at most {PROGRAM_COLD_TARGET} | {verdict(program_cold_ratio <= PROGRAM_COLD_TARGET)} |")
    w(f"| program main: reused warm start over the program from an installed folder, in empty process starts | "
      f"{program_warm_overhead:.2f} | at most {PROGRAM_WARM_TARGET} | "
      f"{verdict(program_warm_overhead <= PROGRAM_WARM_TARGET)} |")
    w("")
    w("## Payloads")
    w("")
    w("Real PE files (the Windows DLLs that ship with Wine) plus incompressible data (a fixed pseudo-random "
      "sequence); the main DLL is the test fixture probe_main.dll, stripped, whose `run_code` returns at once. "
      f"Packed with `quarne-pack build --level N`: level {levels['small']} (the default) for the small and medium "
      f"payloads, level {levels['large']} for the large one, which level 19 would take minutes to pack.")
    w("")
    w("| payload | files | size | level | frame | frame's window | packed image |")
    w("|---|---|---|---|---|---|---|")
    for s in SIZES:
        w(f"| {s} | {res.one('payload_files', s):.0f} | {mib(res.one('payload_bytes', s)):.1f} MiB | {levels[s]} | "
          f"{mib(res.one('frame_bytes', s)):.1f} MiB | {mib(res.one('frame_window', s)):.0f} MiB | "
          f"{mib(res.one('image_bytes', s)):.1f} MiB |")
    w("")
    w("## 1. Start-up overhead")
    w("")
    w("A run of the packaged image (`run_code` returns at once) against `dll_host.exe`, a plain host that loads "
      "the same DLL where it lies and calls `run_code`; both under Wine with one persistent wineserver, timed "
      "from outside, alternating. The packaged run is two Wine processes (parent and child), the unpacking and "
      "the removal of the folder. The same rounds run the reused image (section 6), native unpacking (section 7) "
      "and the packaged image under peak_memory.exe (section 4), one after the other.")
    w("")
    w("| payload | dll_host | packaged | overhead | packaged / dll_host |")
    w("|---|---|---|---|---|")
    for s in SIZES:
        x = startup[s]
        w(f"| {s} | {x['host']:.0f} ms | {x['packed']:.0f} ms | {x['overhead']:.0f} ms | {x['ratio']:.1f} |")
    w("")
    w(f"An empty process takes {process_plain:.0f} ms; importing SHELL32.dll makes it {process_shell32:.0f} ms "
      f"({shell32_cost:+.0f} ms, loading and starting the window-system DLLs that SHELL32.dll pulls in), which the "
      + ("launcher image pays in both processes." if shell32_imported else
         "launcher image does not pay: it imports KERNEL32.dll alone, splits its command line itself and loads "
         "SHELL32.dll only when a folder placeholder ({HOME}, {CACHE_DIR}) needs it."))
    w("")
    w("## 2. Unpack throughput")
    w("")
    w(f"The medium payload's entry stream ({mib(stream):.1f} MiB in {res.one('payload_files', 'medium'):.0f} files, "
      f"frame {mib(frame_size):.1f} MiB). The entry loop runs in-process under Wine (`unpack_once.exe`, timed "
      "with QueryPerformanceCounter around the reader and the loop); `unpack_once_image.exe` is the same "
      "with the image's own `memcpy`, `memmove` and `memset` (launcher/windows/runtime/freestanding.cpp), as the launcher runs "
      "it. The native commands are timed from outside. Every unpacked tree is compared with the payload.")
    w("")
    w("| unpack | median | throughput | / zstd -d |")
    w("|---|---|---|---|")
    rows = [("native `zstd -d` of the frame to a file (reference)", "zstd_file"),
            ("native `tar --zstd -x` of the same files", "tar"),
            ("entry loop under Wine, C runtime's memory functions", "unpack_once"),
            ("entry loop under Wine, the image's memory functions", "unpack_once_image"),
            ("native `zstd -d` to /dev/null (decoding alone)", "zstd_null"),
            ("the entry loop's reads without files under Wine, image's memory functions", "unpack_once_image_decode"),
            ("the same, C runtime's memory functions", "unpack_once_decode")]
    for label, key in rows:
        w(f"| {label} | {u[key]:.0f} ms | {rate(u[key]):.0f} MiB/s | {u[key] / zstd_ms:.2f} |")
    w("")
    w("## 3. Reader overhead")
    w("")
    w("`read_attached` (launcher/common/attached_reader.cpp built natively, Debian's libzstd) driven by the entry "
      "loop's pattern of reads (2-byte name units, 8-byte sizes, 32768-byte pieces), against a plain "
      "`ZSTD_decompressStream` loop into a 128 KiB buffer, over the medium frame (tests/bench/host/reader_bench). "
      "Both decoded streams are compared with `zstd -d`'s. Instructions are callgrind's count of one pass each, "
      "with glibc's `memcpy` held to its vector loop (callgrind counts `rep movsb`, which glibc uses for large "
      f"copies, as one instruction per byte); times are medians of {runs + 2} alternating passes in one process.")
    w("")
    w("| measure | plain loop | reader | reader / plain |")
    w("|---|---|---|---|")
    w(f"| instructions | {ins_plain / 1e6:.1f} M | {ins_reader / 1e6:.1f} M | {ins_ratio:.3f} |")
    w(f"| median time | {t_plain:.0f} ms | {t_reader:.0f} ms | {time_ratio:.3f} |")
    w("")
    w("## 4. Memory")
    w("")
    w("Peak working sets (`GetProcessMemoryInfo`, read from outside by `peak_memory.exe` every 5 ms while the "
      f"processes live, the child sleeping 300 ms; medians of {runs} runs of each image, in the start-up rounds, and "
      "of 3 runs of `dll_host.exe`), against what unpacking needs: the frame's window (the decoder's "
      "history) plus the reader's 128 KiB window. Any Wine process takes some memory of its own: "
      f"`dll_host.exe` running the same DLL peaks at {mib(host_peak):.1f} MiB.")
    w("")
    w("| image | parent | child | frame's window + 128 KiB | parent / (window + 128 KiB) | frame | "
      "target: window + 16 MiB |")
    w("|---|---|---|---|---|---|---|")
    rows = [(s, memory[s]["parent"], memory[s]["child"], memory[s]) for s in SIZES]
    for label, parent, child, x in rows:
        need = x["window"] + attached_window
        w(f"| {label} | {mib(parent):.1f} MiB | {mib(child):.1f} MiB | {mib(need):.1f} MiB | {parent / need:.2f} | "
          f"{mib(x['frame']):.1f} MiB | {mib(x['target']):.0f} MiB, {verdict(parent <= x['target'])} |")
    w("")
    w("## 5. Packing")
    w("")
    w(f"The medium payload: `quarne-pack build --level {levels['medium']}` against "
      "`tar -cf - DIR | zstd -19 --long=27 -T2`, alternating, timed from outside. quarne-pack gave the same "
      "bytes in every run.")
    w("")
    w("| packing | median time | output | / tar \\| zstd |")
    w("|---|---|---|---|")
    w(f"| `tar \\| zstd -19 --long=27 -T2` (reference) | {tar_ms / 1000:.1f} s | {mib(tar_size):.2f} MiB | 1.000 |")
    w(f"| `quarne-pack build`, the packed image | {pack_ms / 1000:.1f} s | {mib(image_size):.2f} MiB | "
      f"{image_size / tar_size:.3f} |")
    w(f"| `quarne-pack build`, its zstd frame alone | | {mib(frame_size):.2f} MiB | {frame_size / tar_size:.3f} |")
    w("")
    w(f"Time: quarne-pack / tar | zstd = {pack_ms / tar_ms:.2f}. Packing the small payload took "
      f"{res.one('pack_once_ms', 'small') / 1000:.1f} s, the large one (level {levels['large']}) "
      f"{res.one('pack_once_ms', 'large') / 1000:.1f} s. quarne-pack hands the stream to libzstd's workers with a "
      "window of the smallest power of two that covers the stream (at most 128 MiB), in jobs of 8 MiB with "
      "long-distance matching over the whole stream and 8 MiB of prefix each, fixed so that the image is the same "
      "on any number of threads: every processor compresses a job of its own. `zstd -T2` runs on one core with "
      "this payload, since at level 19 with `--long=27` its job is larger than the whole input.")
    w("")
    w("## 6. Reused extraction")
    w("")
    w("The same payloads packed with `--target {TEMP}\\quarne-bench-reused\\PAYLOAD\\{IMAGE_ID}`: a reused folder "
      "in the benchmarks' prefix's temp folder, each payload's below a folder of its own (the sweep after a start "
      "retires the folders of other builds of the same company and product beside it). Timed from outside in the "
      "start-up rounds, so every run alternates with the `dll_host.exe` and default runs of section 1. "
      "**Warm start**: the folder is complete, left by the run before; the process checks it against its stamp "
      "and runs `run_code` itself; it must leave every file and folder as it was (inode numbers and change times "
      "compared). "
      "**First start**: the folder is removed before the run, untimed; the process unpacks into a staging folder, "
      "moves it into place and runs `run_code`; the folder must then hold the payload and its stamp, with nothing "
      "left beside it. At the end the folders are removed and the prefix's temp folder must hold nothing that was "
      "not there before.")
    w("")
    table(w, ["payload", "dll_host", "warm start", "overhead", "warm / dll_host", f"target: at most {WARM_TARGET}"],
          [[s, f"{startup[s]['host']:.0f} ms", f"{reused[s]['warm']:.0f} ms",
            f"{reused[s]['warm'] - startup[s]['host']:.0f} ms", f"{reused[s]['warm_ratio']:.2f}",
            verdict(reused[s]['warm_ratio'] <= WARM_TARGET)] for s in SIZES])
    table(w, ["payload", "default mode's start", "first start", "first / default", "first start less warm start"],
          [[s, f"{startup[s]['packed']:.0f} ms", f"{reused[s]['first']:.0f} ms", f"{reused[s]['first_ratio']:.2f}",
            f"{reused[s]['first'] - reused[s]['warm']:.0f} ms"] for s in SIZES])
    w("A warm start is one process, as `dll_host.exe`'s run is, that reads the stamp and one file's attributes per "
      "entry before it loads the DLL; it adds "
      + ", ".join(f"{reused[s]['warm'] - startup[s]['host']:.0f} ms ({s})" for s in SIZES)
      + " to `dll_host.exe`'s run.")
    w("")
    w("A first start pays for the unpacking (first start less warm start) and no more; the default mode adds its "
      "second process and the removal of the folder to every start (default less first start: "
      + ", ".join(f"{startup[s]['packed'] - reused[s]['first']:.0f} ms for the {s} payload" for s in SIZES) + ").")
    w("")
    w("## 7. Cold start against native unpacking")
    w("")
    w("The default mode's run of the packaged image (`PAYLOAD.exe --exit 3`, the runs of section 1) against "
      "native unpacking of the same files on Linux: `tar -I 'zstd -d --long=27' -xf PAYLOAD.tar.zst -C DIR` into a "
      "fresh folder followed by `rm -rf DIR`, timed as one from outside, in the same rounds. The archives are made "
      "with `tar -cf - -C PAYLOAD . | zstd -19 --long=27 -T2` and kept between runs (level 19 also for the large "
      f"payload, whose image is level {levels['large']}). Both follow a `sync` (untimed), as do the reused image's "
      "first starts; an untimed first run per payload compares tar's output with the payload. Peaks: the packaged "
      "parent's peak working set from the runs under `peak_memory.exe` (section 4) against the peak resident set "
      "of `/usr/bin/time -f %M` around tar, which is the largest of tar and zstd (the child tar waits for).")
    w("")
    table(w, ["payload", "native `tar -x`, `rm -rf`", "packaged", "packaged / native",
              f"target: at most {COLD_TARGET}"],
          [[s, f"{cold[s]['native']:.0f} ms", f"{startup[s]['packed']:.0f} ms", f"{cold[s]['ratio']:.2f}",
            verdict(cold[s]['ratio'] <= COLD_TARGET)] for s in SIZES])
    table(w, ["payload", "native peak (tar, zstd)", "packaged parent's peak", "parent / native", "frame's window",
              "target: window + 16 MiB"],
          [[s, f"{mib(cold[s]['native_peak']):.1f} MiB", f"{mib(memory[s]['parent']):.1f} MiB",
            f"{cold[s]['peak_ratio']:.2f}", f"{mib(memory[s]['window']):.0f} MiB",
            f"{mib(memory[s]['target']):.0f} MiB, {verdict(memory[s]['parent'] <= memory[s]['target'])}"]
           for s in SIZES])
    parts_of = dict(parts)
    w(f"Where the medium payload's packaged run loses against native unpacking, in the parts of \"Where the time "
      f"goes\": native `tar -x` and `rm -rf` take {cold['medium']['native']:.0f} ms in all. The packaged run spends "
      f"{m['host']:.0f} ms starting a Wine process and running the DLL (`dll_host.exe`'s whole run) and "
      f"{parts_of['the rest: the second process']:.0f} ms on the second process and the rest, none of which "
      f"native unpacking has; decoding and writing the files take {decode + files:.0f} ms and removing the folder "
      f"{u['remove']:.0f} ms. The second process starts before the unpacking and waits for the go-ahead, so most "
      "of its start is hidden behind the decoding.")
    w("")
    w("## 8. Splash")
    w("")
    w("The medium payload packed with a 640x400 splash picture (level 3) and started by `splash_wait.exe`, which "
      "polls every millisecond for the visible splash window (its class, `FindWindowW` and `IsWindowVisible`) and "
      "takes the time from just before `CreateProcessW`; on the run's virtual display (Xvfb). References in the "
      "same rounds, alternately: the whole run of an empty process under the same program, and the time until "
      "`first_window.exe`, a process that does nothing but show one popup window, has its window visible.")
    w("")
    table(w, ["empty process, whole run", "first window of a plain process", "splash on screen",
              "splash - empty", "splash - first window"],
          [[f"{splash['empty']:.0f} ms", f"{splash['first_window']:.0f} ms", f"{splash['shown']:.0f} ms",
            f"{splash_over_empty:.0f} ms", f"{splash['shown'] - splash['first_window']:.0f} ms"]])
    w("Under Wine most of it is the window system's own start in a process: the first USER32 call sets up the "
      "display driver, the fonts and the COM service, which the plain process pays too. The rest is the launcher's "
      "start and the splash thread sharing the processors with the unpacking, which goes on meanwhile.")
    w("")
    w(f"An image without `--splash` pays one look for the picture's resource before anything else: "
      f"{1000 * res.one('splash_lookup_us', 'one'):.0f} ns (`splash_wait.exe --lookup`, in-process, 100000 times), "
      f"{100 * lookup_share:.4f} % of the small payload's whole run ({splash['plain_small']:.0f} ms) measured in the "
      "same rounds; it loads neither USER32 nor GDI32 (the launcher image imports KERNEL32.dll alone).")
    w("")
    w("## 9. A program as the main entry")
    w("")
    w("The small payload with the probe also built as a console program (`tool.exe`, whose `--exit 3` returns at "
      "once), packed three ways from the same folder: the program as main, the DLL as main (its cold start starts "
      "the image a second time to load the DLL; the program's starts only the program) and the program as main in "
      "a reused folder. In the same rounds: the program started from an installed folder (the payload folder "
      "itself) and an empty `.exe`, whose start is the unit of the warm start's overhead.")
    w("")
    table(w, ["DLL main, cold", "program main, cold", "program / DLL", f"target: at most {PROGRAM_COLD_TARGET}"],
          [[f"{prog['dll']:.0f} ms", f"{prog['program']:.0f} ms", f"{program_cold_ratio:.2f}",
            verdict(program_cold_ratio <= PROGRAM_COLD_TARGET)]])
    table(w, ["reused, warm", "program from its folder", "empty process", "overhead in empty starts",
              f"target: at most {PROGRAM_WARM_TARGET}"],
          [[f"{prog['reused_warm']:.0f} ms", f"{prog['direct']:.0f} ms", f"{prog['empty']:.0f} ms",
            f"{program_warm_overhead:.2f}", verdict(program_warm_overhead <= PROGRAM_WARM_TARGET)]])
    w("## Where the time goes")
    w("")
    w(f"The medium payload's packaged run, {m['packed']:.0f} ms, in parts measured in the same rounds as it "
      "(medians; their sum need not match exactly):")
    w("")
    w("| part | ms | how it is measured |")
    w("|---|---|---|")
    how = ["dll_host.exe running the same DLL",
           "the entry loop's reads without files (`unpack_once_image.exe --decode-only`)",
           "the entry loop (`unpack_once_image.exe`) minus its reads alone",
           "the launcher's removal of the unpacked folder (`remove_folder.exe`)",
           "what remains: what the child's start adds beyond the unpacking, loading the DLL, the parent's other "
           "steps"]
    for (label, value), text in zip(parts, how):
        w(f"| {label} | {value:.0f} | {text} |")
    if parts[-1][1] < 0:
        w("")
        w("The remainder is negative: in this run the parts' medians add up to more than the whole, a sign of "
          "noise from other work on the machine.")
    w("")
    share = "most" if decode > files else "the smaller part"
    w(f"- **Decoding** is {share} of the unpacking. The reader with the image's build of libzstd decodes at "
      f"{rate(decode):.0f} MiB/s under Wine; natively, `zstd -d` to /dev/null decodes at "
      f"{rate(u['zstd_null']):.0f} MiB/s and the same reader with Debian's libzstd at {rate(t_reader):.0f} MiB/s: "
      f"the image's decoding is {compare(decode / t_reader, 'the native reader')} "
      "(Wine adds nothing to code that makes no system calls). With the image's own `memcpy` and the rest "
      f"instead of the C runtime's, decoding is {compare(decode / u['unpack_once_decode'], 'with those')}.")
    w(f"- **Writing the files** through Wine takes {files:.0f} ms; natively, writing the stream to one file adds "
      f"{added(u['zstd_file'] - u['zstd_null'])} to `zstd -d`. **Removing the folder**, file by file from the "
      f"deepest folder up as the launcher does (launcher/windows/paths/folder_tree.cpp), takes {u['remove']:.0f} ms for its {res.one('payload_files', 'medium'):.0f} files "
      "(`remove_folder.exe`, timed in-process).")
    offset = int(info["resource_offset"])
    if offset % 4096:
        w(f"- **Loading the image**: the resource section, which holds the frame, starts at file offset {offset:#x}, "
          "not a multiple of the page size. Wine then copies the whole section into private memory when it loads "
          "the image, in the parent and again in the child, which reads only the first entry name.")
    else:
        w(f"- **Loading the image**: the packer puts the resource section, which holds the frame, at a page "
          f"boundary of the file (offset {offset:#x}), so Wine maps it from the file instead of copying the whole "
          "section into private memory in the parent and again in the child, which reads only the first entry "
          "name.")
    imports = info["launcher_imports"].split()
    if shell32_imported:
        w(f"- **SHELL32.dll**: the launcher image imports {', '.join(imports)}. SHELL32.dll costs each of the two "
          f"processes {shell32_cost:.0f} ms under Wine: it loads and starts user32, gdi32 and the other "
          "window-system DLLs.")
    else:
        w(f"- **Imports**: the launcher image imports {', '.join(imports)}; SHELL32.dll, which it does not import, "
          f"would cost each process {shell32_cost:.0f} ms under Wine.")
    x = memory["medium"]
    w(f"- **Memory**: the parent's peak is Wine's share ({mib(host_peak):.0f} MiB) and the decoder's history "
      "buffer (sized by the frame's window; its pages are touched up to the stream's size): for the medium image "
      f"{mib(host_peak):.0f} + {mib(min(stream, x['window'])):.0f} = "
      f"{mib(host_peak + min(stream, x['window'])):.0f} MiB against {mib(x['parent']):.0f} MiB measured. The "
      "reader takes the frame from the image's file in pieces of 256 KiB; read through the image's mapping "
      "instead, every page of the frame it had passed would stay in the working set, the whole frame at the end.")
    over = [s for s in SIZES if memory[s]["parent"] > memory[s]["target"]]
    by_frame = [s for s in over if memory[s]["parent"] - memory[s]["frame"] <= memory[s]["target"]]
    if over:
        w(f"  Over window + 16 MiB: {', '.join(over)}; of these, within it without the frame's pages: "
          f"{', '.join(by_frame) if by_frame else 'none'}.")
    w("")
    with open(report_path, "w") as f:
        f.write("\n".join(out) + "\n")

    chart(chart_path, startup, u, zstd_ms, ins_ratio, time_ratio, memory, pack_ms / tar_ms, size_ratio, parts, reused,
          cold)


def table(w, head, rows):
    """A Markdown table of the rows (lists of cells) under head, and a blank line."""
    w("| " + " | ".join(head) + " |")
    w("|" + "---|" * len(head))
    for row in rows:
        w("| " + " | ".join(row) + " |")
    w("")


def bars(ax, labels, values, target=None, title="", fmt="{:.2f}", checked=None):
    """Bars of ratios; those that checked marks (all by default) turn red above target."""
    checked = checked or [True] * len(values)
    colors = ["#c44e52" if target is not None and c and v > target else "#4c72b0" for v, c in zip(values, checked)]
    positions = list(range(len(values)))
    ax.bar(positions, values, color=colors)
    ax.set_xticks(positions, labels, fontsize=8)
    for p, v in zip(positions, values):
        ax.annotate(fmt.format(v), (p, v), ha="center", va="bottom", fontsize=8)
    ax.axhline(1.0, color="black", linewidth=0.8)
    if target is not None:
        ax.axhline(target, color="#c44e52", linestyle="--", linewidth=1, label=f"target {target}")
        ax.legend(fontsize=7, loc="upper left")
    ax.set_title(title, fontsize=9)
    ax.set_ylim(0, max(list(values) + [target or 0, 1.0]) * 1.3)


def chart(path, startup, u, zstd_ms, ins_ratio, time_ratio, memory, pack_time_ratio, size_ratio, parts, reused, cold):
    fig, axes = plt.subplots(3, 3, figsize=(14, 12))
    bars(axes[0][0], SIZES, [startup[s]["ratio"] for s in SIZES],
         title="Start-up: packaged run / dll_host run (Wine)", fmt="{:.1f}")
    bars(axes[0][1], ["tar -x", "entry loop\n(C runtime)", "entry loop\n(image)"],
         [u["tar"] / zstd_ms, u["unpack_once"] / zstd_ms, u["unpack_once_image"] / zstd_ms], UNPACK_TARGET,
         "Unpack, medium: time / native zstd -d")
    bars(axes[0][2], ["instructions", "median time"], [ins_ratio, time_ratio], READER_TARGET,
         "Reader: read_attached / plain decode loop", fmt="{:.3f}")
    bars(axes[1][0], SIZES, [memory[s]["parent"] / memory[s]["target"] for s in SIZES], 1.0,
         "Parent's peak working set / (window + 16 MiB)")
    bars(axes[1][1], ["time (no target)", "size\n(packed image)"], [pack_time_ratio, size_ratio], SIZE_TARGET,
         "Packing, medium: quarne-pack / tar | zstd -19 --long=27", fmt="{:.3f}", checked=[False, True])
    ax = axes[1][2]
    left = 0
    colors = ["#8c8c8c", "#8172b3", "#dd8452", "#4c72b0", "#55a868", "#c44e52", "#ccb974"]
    for (label, value), color in zip(parts, colors):
        shown = max(value, 0)  # a part that noise made negative is left out of the bar
        ax.barh([0], [shown], left=left, color=color, label=f"{label}: {value:.0f} ms")
        left += shown
    ax.set_yticks([])
    ax.set_xlabel("ms", fontsize=8)
    ax.set_title("Where the medium packaged run's time goes", fontsize=9)
    ax.legend(fontsize=7, loc="upper center", bbox_to_anchor=(0.5, -0.2), ncol=1)
    ax.set_ylim(-0.6, 0.6)
    bars(axes[2][0], SIZES, [reused[s]["warm_ratio"] for s in SIZES], WARM_TARGET,
         "Reused extraction: warm start / dll_host run (Wine)")
    bars(axes[2][1], SIZES, [reused[s]["first_ratio"] for s in SIZES],
         title="Reused extraction: first start / default mode's run")
    labels = [f"{s}\n{what}" for s in SIZES for what in ("time", "peak")]
    bars(axes[2][2], labels, [cold[s][key] for s in SIZES for key in ("ratio", "peak_ratio")], COLD_TARGET,
         "Cold start / native tar -x + rm -rf (target: time)", fmt="{:.1f}", checked=[True, False] * len(SIZES))
    fig.suptitle("Quarne Onefile benchmarks: ratios against references measured in the same run", fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


LINUX_COLD_TARGET = 1.05
LINUX_FRAMES_TARGET = 0.7  # on two processors; on more, LINUX_FRAMES_TARGET_ALL
LINUX_FRAMES_TARGET_ALL = 0.5
LINUX_WARM_TARGET = 1.05
LINUX_HEADING = "\n## Linux images\n"


def load_linux(path):
    """tests/bench/linux's figures: "us KEY RUNS..." lines, and "KEY NAME VALUE NAME VALUE..." lines
    (payload, frames, size, peak_kib) merged into one dictionary each, or "KEY VALUE"."""
    times, pairs, plain = {}, {}, {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "us":
                times[words[1]] = [int(w) / 1000 for w in words[2:]]
            elif len(words) > 2 and len(words) % 2 == 1 and words[0] != "payload":
                pairs.setdefault(words[0], {}).update(zip(words[1::2], (int(w) for w in words[2::2])))
            else:
                plain[words[0]] = words[1:]
    return times, pairs, plain


def ratio_row(what, times, med, key, reference):
    """A measure's row: its median against the reference's, their ratio, and the ratio's spread over the
    rounds (the lowest and highest round by round)."""
    ratios = sorted(a / b for a, b in zip(times[key], times[reference]))
    return [what, f"{med[key]:.1f} ms / {med[reference]:.1f} ms", f"{med[key] / med[reference]:.2f}",
            f"{ratios[0]:.2f}-{ratios[-1]:.2f}"]


def linux_section(path):
    times, pairs, plain = load_linux(path)
    med = {k: statistics.median(v) for k, v in times.items()}
    size, peak, frames = pairs["size"], pairs["peak_kib"], pairs["frames"]
    payload_bytes, files, links, python = plain["payload"]
    mounted = plain["mounted"][0] == "yes"

    def row(what, key, reference, target, note=""):
        ratio = med[key] / med[reference]
        shown = verdict(ratio <= target) if target else note
        return ratio_row(what, times, med, key, reference) + [f"at most {target}: {shown}" if target else shown]

    out = []
    w = out.append
    w(LINUX_HEADING.strip())
    w("")
    w(f"The Linux launcher natively, on images `quarne-pack build` makes (level {plain['level'][0]}) of "
      f"{python} as Debian ships it: its interpreter as the ELF main (`bin/{python} -c pass`, which finds "
      f"`lib/{python}` through `argv[0]`) and its standard library, {mib(int(payload_bytes)):.0f} MiB in "
      f"{files} files and {links} links. Medians of {plain['runs'][0]} alternating rounds on "
      f"{plain['cores'][0]} processors ({plain['date'][0]}, load {' '.join(plain['load'])} at the end; the "
      "spread column gives the lowest and the highest of the rounds' own ratios, since the machine's other "
      "work moves single rounds). Written by `tests/bench/linux` (`BENCH_ONLY=linux tests/bench/run`).")
    w("")
    rows = [
        row("cold start, one frame, against `tar -I 'zstd -d --long=27' -x`, the run and `rm -rf`", "one", "native",
            LINUX_COLD_TARGET),
        row(f"cold start, `--frames auto` ({frames['count']} frames), against the same", "frames", "native",
            LINUX_FRAMES_TARGET if int(plain['cores'][0]) <= 2 else LINUX_FRAMES_TARGET_ALL),
        row("warm start of a reused folder against the interpreter started from an installed folder", "warm",
            "direct", LINUX_WARM_TARGET),
        row("the same with a `#!` script that exits at once as main (the launcher's own cost alone)", "warm_quick",
            "direct_quick", None, f"{med['warm_quick'] - med['direct_quick']:+.1f} ms"),
    ]
    if mounted:
        rows += [
            row("mounted image (squashfuse mount, run, unmount) against our warm start", "mounted", "warm", None,
                "ours faster" if med["warm"] < med["mounted"] else "**ours slower**"),
            row("small application (zstd's program, `zstd -V`): mounted against our cold start", "small_mounted",
                "small_one", None, "ours faster" if med["small_one"] < med["small_mounted"] else "**ours slower**"),
            row("the Python image: mounted against our one-frame cold start", "mounted", "one", None,
                "ours faster" if med["one"] < med["mounted"] else "mounted faster"),
        ]
    table(w, ["measure", "times", "ratio", "spread", "target"], rows)
    window_one, window_frames, dictionary = (pairs["frames"][k] for k in ("window_one", "window_frames",
                                                                         "dictionary"))
    bound_one = mib(window_one) + 16
    bound_frames = 2 * mib(window_frames) + mib(dictionary) + 16
    w("Parent's peak resident set (GNU time's maximum, the same folder with a `#!` script as main, so that the "
      f"program's own does not count; the interpreter alone takes {peak['program'] / 1024:.1f} MiB):")
    w("")
    table(w, ["image", "peak", "bound", "verdict"],
          [["one frame", f"{peak['one'] / 1024:.1f} MiB",
            f"window {mib(window_one):.0f} MiB + 16 = {bound_one:.0f} MiB", verdict(peak["one"] / 1024 <= bound_one)],
           ["`--frames auto`", f"{peak['frames'] / 1024:.1f} MiB",
            f"2 x window {mib(window_frames):.0f} MiB + frame 0 {mib(dictionary):.1f} MiB + 16 = {bound_frames:.0f} MiB",
            verdict(peak["frames"] / 1024 <= bound_frames)]])
    sizes = [["`tar \\| zstd -19 --long=27`", size["tar_zst"]]]
    if "squashfs" in size:
        sizes.append(["`mksquashfs -comp zstd` (its default level)", size["squashfs"]])
    sizes += [["ours, one frame (launcher included)", size["one"]], ["ours, `--frames auto`", size["frames"]]]
    w(f"Sizes (the launcher is {size['launcher'] / 1024:.0f} KiB of each image):")
    w("")
    table(w, ["form", "bytes", "MiB", "against tar"],
          [[name, f"{b}", f"{mib(b):.2f}", f"{b / size['tar_zst']:.3f}"] for name, b in sizes])
    return "\n".join(out) + "\n"


LINUX_AARCH64_HEADING = "\n## Linux images for aarch64, under emulation\n"


def linux_aarch64_section(path):
    times, pairs, plain = load_linux(path)
    med = {k: statistics.median(v) for k, v in times.items()}
    size, frames = pairs["size"], pairs["frames"]
    payload_bytes, files, links, python = plain["payload"]

    def row(what, key):
        return ratio_row(what, times, med, key, "native")

    out = []
    w = out.append
    w(LINUX_AARCH64_HEADING.strip())
    w("")
    w(f"The aarch64 launcher on this x86-64 machine, under qemu-user {plain['qemu'][0]} through binfmt_misc, on "
      f"images `quarne-pack build` makes here (level {plain['level'][0]}) of Debian's arm64 {python}: its "
      f"interpreter as the ELF main (`-c pass`) and its standard library, {mib(int(payload_bytes)):.0f} MiB in "
      f"{files} files and {links} links. The reference is Debian's arm64 `tar -I 'zstd -d --long=27' -x` of a "
      "`.tar.zst` of the same files, the same run and arm64 `rm -rf`, under the same emulation (every program an "
      "arm64 one; `QEMU_LD_PREFIX` at the unpacked packages). Emulation changes every cost, so there is no target: "
      f"these say only how the two compare under it. Medians of {plain['runs'][0]} alternating rounds on "
      f"{plain['cores'][0]} processors ({plain['date'][0]}, load {' '.join(plain['load'])} at the end). Written by "
      "`tests/bench/linux-aarch64` (`BENCH_ONLY=linux-aarch64 tests/bench/run`).")
    w("")
    table(w, ["measure", "times", "ratio", "spread"], [
        row("cold start, one frame, against arm64 `tar -I 'zstd -d --long=27' -x`, the run and `rm -rf`", "one"),
        row(f"cold start, `--frames auto` ({frames['count']} frames), against the same", "frames"),
    ])
    w(f"The aarch64 launcher is {size['launcher']} bytes ({size['launcher'] / 1024:.0f} KiB; at most 300 KiB), the "
      f"x86-64 one {size['launcher_x86_64']} bytes. The images: one frame {size['one']} bytes, `--frames auto` "
      f"{size['frames']}, against {size['tar_zst']} for the `.tar.zst`.")
    return "\n".join(out) + "\n"


def write_linux_section(results_path, report_path, heading=LINUX_HEADING, section=linux_section):
    text = section(results_path)
    try:
        report = open(report_path).read()
    except FileNotFoundError:
        report = ""
    start = report.find(heading)
    if start >= 0:
        end = report.find("\n## ", start + len(heading))
        report = report[:start] + (report[end:] if end >= 0 else "\n")
    with open(report_path, "w") as f:
        f.write(report.rstrip("\n") + "\n\n" + text)
    print(text)


PROCESSORS_HEADING = "## On two processors and on all"
# The timed figures of each results file: (file, key, label) -> the values.
# A figure is timed when its key ends in _ms, or is "ms" (frames.txt) or "us"
# (linux.txt, microseconds).
def timed_figures(work):
    figures = {}
    for name in ("results", "frames", "linux", "linux-aarch64"):
        for suffix, pass_name in ((".two", "two"), ("", "all")):
            path = os.path.join(work, name + suffix + ".txt")
            if not os.path.exists(path):
                continue
            for line in open(path):
                words = line.split()
                if len(words) < 3 or not (words[0].endswith("_ms") or words[0] in ("ms", "us")):
                    continue
                try:
                    values = [float(w) for w in words[2:]]
                except ValueError:
                    continue
                scale = 1e-3 if words[0] == "us" else 1
                figures.setdefault((name, words[0], words[1]), {})[pass_name] = [v * scale for v in values]
    return figures


def processors_section(work):
    rows = []
    for (name, key, label), passes in sorted(timed_figures(work).items()):
        if "two" not in passes or "all" not in passes:
            continue
        two, every = statistics.median(passes["two"]), statistics.median(passes["all"])
        rows.append(f"| {name} | `{key} {label}` | {two:.1f} | {every:.1f} | {two / every:.2f}x |" if every > 0 else
                    f"| {name} | `{key} {label}` | {two:.1f} | {every:.1f} | |")
    cores = os.cpu_count()
    return "\n".join([
        PROCESSORS_HEADING, "",
        f"Every timed figure of the run twice, medians in milliseconds: first with the whole run held to two",
        f"processors (`taskset -c 0,1`, Wine's server and every process it started included), then on all",
        f"{cores}. The last column is how much faster the figure is on all of them. Raw figures:",
        "`build/bench/*.two.txt` and `build/bench/*.txt`.", "",
        "| file | figure | 2 processors | all | speed-up |", "|---|---|---|---|---|", *rows, ""])


def write_processors_section(work, report_path):
    text = processors_section(work)
    report = open(report_path).read() if os.path.exists(report_path) else ""
    start = report.find(PROCESSORS_HEADING)
    if start >= 0:
        end = report.find("\n## ", start + len(PROCESSORS_HEADING))
        report = report[:start] + (report[end + 1:] if end >= 0 else "")
    with open(report_path, "w") as f:
        f.write(report.rstrip("\n") + "\n\n" + text)
    print(text)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--processors":
        write_processors_section(*sys.argv[2:])
        sys.exit(0)
    if len(sys.argv) == 4 and sys.argv[1] == "--linux":
        write_linux_section(*sys.argv[2:])
        sys.exit(0)
    if len(sys.argv) == 4 and sys.argv[1] == "--linux-aarch64":
        write_linux_section(*sys.argv[2:], LINUX_AARCH64_HEADING, linux_aarch64_section)
        sys.exit(0)
    if len(sys.argv) != 4:
        sys.exit("usage: report.py RESULTS REPORT.md CHART.png")
    main(*sys.argv[1:])
