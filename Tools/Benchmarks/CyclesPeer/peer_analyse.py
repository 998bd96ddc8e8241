"""Figures of the peer benchmark from the images and timing lines run.sh left in its folder.

Run inside the peer (for its EXR reader and numpy):
  blender -b --factory-startup --python-exit-code 1 -P peer_analyse.py -- FOLDER

Error measure: relative luminance RMSE, sqrt(mean((L - Lref)^2)) / mean(Lref), each renderer's
image against its own converged reference (as DenoiserBenchmarks measures the denoiser).

A reference has noise of its own, which the measured error includes. With R reference samples and
N image samples of an unbiased estimator, the measured square error is e^2 (1 + N / R) when the two
are independent (the peer's reference uses another seed) and e^2 (1 - N / R) when the image's
samples are the reference's first ones (our export traces a fixed sequence per pixel). Which holds
for ours is read off the data: the error between our N- and 2N-sample images over that against the
reference is about 1/2 for shared samples and 3/2 for independent ones. Undenoised errors are
corrected accordingly; denoised errors are given as measured against the undenoised reference.
"""
import math
import os
import re
import sys

import bpy
import numpy as np

LINE = re.compile(r"PEER (ours|cycles) (.*)")


def load_luminance(path):
    image = bpy.data.images.load(path, check_existing=False)
    w, h = image.size
    if w == 0 or h == 0:
        raise SystemExit(f"peer_analyse: {path} is not a readable image")
    px = np.empty(w * h * 4, np.float32)
    image.pixels.foreach_get(px)
    bpy.data.images.remove(image)
    rgb = px.reshape(h, w, 4)[..., :3].astype(np.float64)
    if not np.all(np.isfinite(rgb)):
        raise SystemExit(f"peer_analyse: {path} holds non-finite pixels")
    return rgb @ np.array([0.2126, 0.7152, 0.0722])


def rel_mse(image, reference):
    return float(np.mean((image - reference) ** 2)) / float(np.mean(reference)) ** 2


def read_times(folder):
    """{(round, renderer, kind, spp): seconds} from the PEER lines of every round's log."""
    times = {}
    for name in sorted(os.listdir(folder)):
        m = re.fullmatch(r"round(\d+)\.log", name)
        if not m:
            continue
        rnd = int(m.group(1))
        for line in open(os.path.join(folder, name), errors="replace"):
            found = LINE.search(line)
            if not found:
                continue
            fields = dict(kv.split("=", 1) for kv in found.group(2).split() if "=" in kv)
            if found.group(1) == "cycles":
                times[(rnd, "cycles", "u", int(fields["spp"]))] = float(fields["render_seconds"])
            else:
                if fields.get("result") != "0":
                    raise SystemExit(f"peer_analyse: our capture failed: {line.strip()}")
                times[(rnd, "ours", fields["kind"], int(fields["spp"]))] = float(fields["capture_seconds"])
    return times


def crossing(spps, errors, target):
    """The sample count at which the error falls to target: log-log interpolation between the two
    series points around it, or the 1/sqrt(N) law from the nearest end outside the series."""
    pts = sorted(zip(spps, errors))
    for (n0, e0), (n1, e1) in zip(pts, pts[1:]):
        if e0 >= target >= e1 and e0 > e1:
            t = (math.log(e0) - math.log(target)) / (math.log(e0) - math.log(e1))
            return math.exp(math.log(n0) + t * (math.log(n1) - math.log(n0))), "interpolated"
    if target > pts[0][1]:
        n, e = pts[0]
    else:
        n, e = pts[-1]
    return n * (e / target) ** 2, "extrapolated by 1/sqrt(N)"


def fit_line(xs, ys):
    slope, intercept = np.polyfit(np.asarray(xs, float), np.asarray(ys, float), 1)
    return float(intercept), float(slope)


def main():
    folder = sys.argv[sys.argv.index("--") + 1]
    ref_dir = os.path.join(folder, "reference")
    meta = dict(line.strip().split("=", 1) for line in open(os.path.join(ref_dir, "spp.txt")) if "=" in line)
    r_ours, r_cycles = int(meta["ours"]), int(meta["cycles"])
    ref_ours = load_luminance(os.path.join(ref_dir, "ours.exr"))
    ref_cycles = load_luminance(os.path.join(ref_dir, "cycles.exr"))
    times = read_times(folder)
    rounds = sorted({k[0] for k in times})
    if not rounds:
        raise SystemExit("peer_analyse: no timed runs found")
    width, height = ref_ours.shape[1], ref_ours.shape[0]
    brightness = float(np.mean(ref_ours) / np.mean(ref_cycles))
    print(f"CyclesPeer: {width}x{height}, references ours {r_ours} spp, Cycles {r_cycles} spp (other seed)")
    print(f"CyclesPeer: brightness, mean luminance ours / Cycles = {brightness:.4f} "
          f"({(brightness - 1) * 100:+.1f}%; ours {np.mean(ref_ours):.4f}, Cycles {np.mean(ref_cycles):.4f})")

    summary = []
    for rnd in rounds:
        c_spp = max(s for (r, who, _, s) in times if r == rnd and who == "cycles")
        c_time = times[(rnd, "cycles", "u", c_spp)]
        c_meas = rel_mse(load_luminance(os.path.join(folder, f"round{rnd}", f"cycles_{c_spp}.exr")), ref_cycles)
        c_err = math.sqrt(c_meas / (1.0 + c_spp / r_cycles))

        u = sorted(s for (r, who, k, s) in times if r == rnd and who == "ours" and k == "u")
        imgs = {s: load_luminance(os.path.join(folder, f"round{rnd}", f"ours_u_{s}.exr")) for s in u}
        meas = {s: rel_mse(imgs[s], ref_ours) for s in u}
        # Shared or independent samples between our images and our reference (see the top).
        pairs = [(s, 2 * s) for s in u if 2 * s in imgs]
        q = float(np.median([rel_mse(imgs[a], imgs[b]) / meas[a] for a, b in pairs])) if pairs else 1.5
        shared = q < 1.0
        err = {s: math.sqrt(meas[s] / ((1.0 - s / r_ours) if shared else (1.0 + s / r_ours))) for s in u}
        n_star, how = crossing(u, [err[s] for s in u], c_err)
        t0, per_spp = fit_line(u, [times[(rnd, "ours", "u", s)] for s in u])
        t_star = t0 + per_spp * n_star
        ratio = t_star / c_time
        print(f"CyclesPeer round {rnd}: Cycles {c_spp} spp {c_time:.1f} s, error {c_err:.4f} "
              f"(measured {math.sqrt(c_meas):.4f})")
        print(f"CyclesPeer round {rnd}: ours undenoised " + ", ".join(
            f"{s} spp {times[(rnd, 'ours', 'u', s)]:.1f} s {err[s]:.4f}" for s in u)
            + f" (reference samples {'shared' if shared else 'independent'}, q={q:.2f})")
        print(f"CyclesPeer round {rnd}: ours reaches Cycles' {c_spp}-spp error at {n_star:.0f} spp ({how}) "
              f"in {t_star:.1f} s: time ratio ours / Cycles = {ratio:.3f} (target <= 0.2: "
              f"{'met' if ratio <= 0.2 else 'not met'})")
        ours_rate = 1.0 / per_spp
        cycles_rate = c_spp / c_time
        print(f"CyclesPeer round {rnd}: per-sample speed ours {ours_rate:.2f} spp/s "
              f"({ours_rate * width * height / 1e6:.2f} M samples/s, fixed cost {t0:.1f} s), Cycles "
              f"{cycles_rate:.2f} spp/s: ours / Cycles = {ours_rate / cycles_rate:.2f}")

        d = sorted(s for (r, who, k, s) in times if r == rnd and who == "ours" and k == "d")
        d_ratio = None
        if d:
            d_err = {s: math.sqrt(rel_mse(load_luminance(os.path.join(folder, f"round{rnd}", f"ours_d_{s}.exr")),
                                          ref_ours)) for s in d}
            print(f"CyclesPeer round {rnd}: ours denoised " + ", ".join(
                f"{s} spp {times[(rnd, 'ours', 'd', s)]:.1f} s {d_err[s]:.4f}" for s in d))
            reached = [s for s in d if d_err[s] <= c_err]
            if reached:
                first = min(reached)
                below = [s for s in d if s < first]
                if below:
                    # Between the last point above the error and the first at or below it.
                    n_d, _ = crossing([max(below), first], [d_err[max(below)], d_err[first]], c_err)
                    td0, td_per = fit_line(d, [times[(rnd, "ours", "d", s)] for s in d])
                    t_d, how_d = td0 + td_per * n_d, "interpolated"
                else:
                    # A denoised error need not follow 1/sqrt(N): no extrapolation below the series.
                    n_d, t_d = first, times[(rnd, "ours", "d", first)]
                    how_d = "already at the series' smallest count: an upper bound"
                d_ratio = t_d / c_time
                print(f"CyclesPeer round {rnd}: denoised reaches Cycles' {c_spp}-spp error at {n_d:.0f} spp "
                      f"({how_d}) in {t_d:.1f} s: time ratio = {d_ratio:.3f} (target <= 0.1: "
                      f"{'met' if d_ratio <= 0.1 else 'not met'})")
            else:
                best = min(d, key=lambda s: d_err[s])
                print(f"CyclesPeer round {rnd}: denoised never reaches Cycles' {c_spp}-spp error {c_err:.4f} "
                      f"up to {max(d)} spp (lowest {d_err[best]:.4f} at {best} spp): target <= 0.1 not met")
        summary.append((ratio, n_star, t_star, c_time, ours_rate / cycles_rate, d_ratio))

    def span(values, fmt):
        values = [v for v in values if v is not None]
        if not values:
            return "n/a"
        lo, hi = min(values), max(values)
        return fmt.format(lo) if lo == hi else f"{fmt.format(lo)}-{fmt.format(hi)}"

    print("CyclesPeer summary over {} round(s): undenoised time ratio {} (target <= 0.2) at {} spp, {} s "
          "against Cycles' {} s; per-sample speed ours / Cycles {}; denoised time ratio {} (target <= 0.1); "
          "brightness ours / Cycles {:.3f}".format(
              len(summary), span([s[0] for s in summary], "{:.3f}"), span([s[1] for s in summary], "{:.0f}"),
              span([s[2] for s in summary], "{:.1f}"), span([s[3] for s in summary], "{:.1f}"),
              span([s[4] for s in summary], "{:.2f}"), span([s[5] for s in summary], "{:.3f}"), brightness))


main()
