#!/usr/bin/python3
"""Procedural surface materials with known maps, and their photographs.

Every material is tileable (all noise is periodic, all cell layouts wrap) and described in pixels,
so one recipe gives the same feature sizes at any image size. A material is a dict of float32
arrays of one side N:
  height     N x N, relative relief in pixels of depth (mean 0)
  normal     N x N x 3, (x, y, z) unit normals, x to the right, y up the image (green = +y)
  roughness  N x N in [0, 1]
  albedo     N x N x 3 linear reflectance in [0, 1]
  metal      N x N in {0, 1}
A photograph is the material shaded with Lambert diffuse plus GGX specular under one rect-like key
light and a sky dome, seen from straight above, then encoded with the sRGB curve.
"""
import math

import numpy as np

FAMILIES = ["wood", "tiles", "brick", "plaster", "fabric", "gravel", "metal", "concrete", "stone"]


def periodic_noise(rng, n, scale_px, octaves=1, falloff=0.5, aniso=(1.0, 1.0)):
    """Band-limited periodic noise with unit standard deviation; scale_px is the feature size."""
    f = np.fft.fftfreq(n)
    fy, fx = np.meshgrid(f, f, indexing="ij")
    total = np.zeros((n, n), np.float64)
    amp = 1.0
    for o in range(octaves):
        s = scale_px / (2 ** o)
        r = np.sqrt((fx * aniso[0]) ** 2 + (fy * aniso[1]) ** 2) * s
        spectrum = np.exp(-0.5 * (r / 0.35) ** 2)
        spectrum[0, 0] = 0.0
        white = rng.standard_normal((n, n))
        layer = np.real(np.fft.ifft2(np.fft.fft2(white) * spectrum))
        sd = layer.std()
        if sd > 0:
            total += amp * layer / sd
        amp *= falloff
    sd = total.std()
    return (total / sd if sd > 0 else total).astype(np.float32)


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3 - 2 * t)


def lerp(a, b, t):
    return a + (b - a) * t


def colour(rng, base, spread):
    return np.clip(np.asarray(base, np.float32) * (1 + rng.uniform(-spread, spread, 3)), 0.01, 0.95).astype(np.float32)


def tint(mask, c0, c1):
    return lerp(c0[None, None, :], c1[None, None, :], mask[..., None]).astype(np.float32)


def normals_from_height(h):
    # Central differences with wrap-around; y points up the image, so it follows the row gradient.
    dx = (np.roll(h, -1, 1) - np.roll(h, 1, 1)) * 0.5
    dy = (np.roll(h, -1, 0) - np.roll(h, 1, 0)) * 0.5
    n = np.stack([-dx, dy, np.ones_like(h)], axis=-1)
    return (n / np.linalg.norm(n, axis=-1, keepdims=True)).astype(np.float32)


def cell_layout(n, rows, cols, offset_rows=0.0):
    """Per-pixel cell id and distance to the nearest cell edge (pixels) of a wrapping grid.
    offset_rows shifts every other row by that fraction of a cell (running bond)."""
    y = np.arange(n, dtype=np.float32)[:, None] * rows / n
    x = np.arange(n, dtype=np.float32)[None, :] * cols / n
    row = np.floor(y)
    xs = x + (row % 2) * offset_rows
    col = np.floor(xs)
    fy = y - row
    fx = xs - col
    ch = n / rows
    cw = n / cols
    edge = np.minimum(np.minimum(fy, 1 - fy) * ch, np.minimum(fx, 1 - fx) * cw)
    ids = (row.astype(np.int64) % rows) * 1000 + (col.astype(np.int64) % cols)
    return np.broadcast_to(ids, (n, n)), edge


def voronoi(rng, n, cells):
    """Wrapping Voronoi of a jittered grid (one site per grid cell, so the cost does not grow with
    the site count): per-pixel site id, distance to the site and distance to the cell edge."""
    g = max(2, int(round(math.sqrt(cells))))
    step = n / g
    sites = (np.stack(np.meshgrid(np.arange(g), np.arange(g), indexing="ij"), -1) +
             rng.uniform(0.1, 0.9, (g, g, 2))) * step
    yy, xx = np.meshgrid(np.arange(n, dtype=np.float32), np.arange(n, dtype=np.float32), indexing="ij")
    gy = np.floor(yy / step).astype(np.int64) % g
    gx = np.floor(xx / step).astype(np.int64) % g
    d1 = np.full((n, n), 1e9, np.float32)
    d2 = np.full((n, n), 1e9, np.float32)
    ids = np.zeros((n, n), np.int64)
    for oy in (-2, -1, 0, 1, 2):
        for ox in (-2, -1, 0, 1, 2):
            cy, cx = (gy + oy) % g, (gx + ox) % g
            py, px = sites[cy, cx, 0], sites[cy, cx, 1]
            dy = np.abs(yy - py)
            dy = np.minimum(dy, n - dy)
            dx = np.abs(xx - px)
            dx = np.minimum(dx, n - dx)
            d = np.sqrt(dy * dy + dx * dx).astype(np.float32)
            closer = d < d1
            d2 = np.where(closer, d1, np.minimum(d2, d))
            ids = np.where(closer, cy * g + cx, ids)
            d1 = np.where(closer, d, d1)
    return ids, d1, (d2 - d1) * 0.5


def per_cell(rng, ids, spread):
    uniq, inverse = np.unique(ids, return_inverse=True)
    values = rng.uniform(-spread, spread, len(uniq)).astype(np.float32)
    return values[inverse].reshape(ids.shape)


def make_wood(rng, n):
    period = rng.uniform(10, 28)
    warp = periodic_noise(rng, n, rng.uniform(60, 160), 2) * rng.uniform(2, 6)
    x = np.arange(n, dtype=np.float32)[None, :]
    stripes = max(1, int(round(n / period)))
    phase = (x * stripes / n + warp / period) % 1.0
    ring = smoothstep(0.0, 0.5, phase) * smoothstep(1.0, 0.55, phase)
    pores = periodic_noise(rng, n, 2.0, 1, aniso=(1.0, 0.15))
    h = ring * rng.uniform(0.6, 1.8) + pores * rng.uniform(0.05, 0.25)
    if rng.random() < 0.5:  # planks
        planks = max(1, int(round(n / rng.uniform(60, 140))))
        _, edge = cell_layout(n, 1, planks)
        h = h - (1 - smoothstep(0.0, 2.5, edge)) * rng.uniform(1.5, 3.5)
    light, dark = colour(rng, [0.55, 0.36, 0.2], 0.3), colour(rng, [0.3, 0.17, 0.08], 0.3)
    albedo = tint(np.clip(ring + 0.2 * periodic_noise(rng, n, 3.0), 0, 1), dark, light)
    rough = np.clip(rng.uniform(0.45, 0.75) - 0.15 * ring + 0.04 * pores, 0, 1)
    return h, albedo, rough, 0.0


def make_tiles(rng, n, bond=0.0, brick=False):
    if brick:
        rows = max(1, int(round(n / rng.uniform(18, 40))))
        cols = max(1, int(round(rows * n / (n * rng.uniform(1.8, 2.6)))))
        cols = max(1, int(round(n / (n / rows * rng.uniform(1.8, 2.6)))))
        bond = 0.5
    else:
        side = rng.uniform(28, 110)
        rows = max(1, int(round(n / side)))
        cols = max(1, int(round(n / side * rng.uniform(0.8, 1.25))))
    ids, edge = cell_layout(n, rows, cols, bond)
    mortar = rng.uniform(1.0, 3.5)
    bevel = rng.uniform(1.0, 4.0)
    depth = rng.uniform(1.5, 5.0)
    top = smoothstep(mortar, mortar + bevel, edge)
    tilt = per_cell(rng, ids, 0.6)
    surface = periodic_noise(rng, n, rng.uniform(3, 12), 3) * rng.uniform(0.1, 0.5)
    h = top * (depth + tilt + surface) + (1 - top) * periodic_noise(rng, n, 1.5) * 0.15
    if brick:
        base = colour(rng, [0.45, 0.18, 0.1], 0.35)
    else:
        base = colour(rng, rng.choice([[0.7, 0.68, 0.62], [0.35, 0.4, 0.45], [0.55, 0.45, 0.35]]), 0.3)
    cell_shade = 1 + per_cell(rng, ids, 0.25)
    stain = 1 + 0.15 * periodic_noise(rng, n, rng.uniform(4, 30), 2)
    mortar_c = colour(rng, [0.6, 0.58, 0.55], 0.3) * rng.uniform(0.4, 1.1)
    albedo = lerp(mortar_c[None, None, :], np.clip(base[None, None, :] * (cell_shade * stain)[..., None], 0, 1), top[..., None])
    rough = np.clip(lerp(0.9, rng.uniform(0.3, 0.8), top) + 0.05 * surface, 0, 1)
    return h, albedo.astype(np.float32), rough, 0.0


def make_plaster(rng, n):
    h = periodic_noise(rng, n, rng.uniform(8, 40), 4, 0.55) * rng.uniform(0.8, 2.5)
    if rng.random() < 0.5:  # trowel marks
        h += np.abs(periodic_noise(rng, n, rng.uniform(15, 50), 2, aniso=(1.0, rng.uniform(0.2, 0.6)))) * rng.uniform(0.5, 1.5)
    base = colour(rng, rng.choice([[0.85, 0.83, 0.78], [0.8, 0.72, 0.6], [0.75, 0.78, 0.8]]), 0.1)
    albedo = tint(np.clip(0.5 + 0.15 * periodic_noise(rng, n, rng.uniform(20, 80), 2), 0, 1), base * 0.8, base)
    rough = np.clip(rng.uniform(0.6, 0.95) + 0.03 * periodic_noise(rng, n, 10.0), 0, 1)
    return h, albedo, rough, 0.0


def make_fabric(rng, n):
    period = rng.uniform(5, 14)
    threads = max(2, int(round(n / period)))
    threads += threads % 2
    y = np.arange(n, dtype=np.float32)[:, None] * threads / n
    x = np.arange(n, dtype=np.float32)[None, :] * threads / n
    warp = np.sin(math.pi * (x % 1.0)) ** 0.7 * (0.5 + 0.5 * np.cos(math.pi * (y + np.floor(x))))
    weft = np.sin(math.pi * (y % 1.0)) ** 0.7 * (0.5 - 0.5 * np.cos(math.pi * (x + np.floor(y))))
    h = np.maximum(warp, weft) * rng.uniform(0.8, 2.0) + periodic_noise(rng, n, 1.5) * 0.08
    c0, c1 = colour(rng, rng.uniform(0.1, 0.8, 3), 0.2), colour(rng, rng.uniform(0.1, 0.8, 3), 0.2)
    albedo = tint((warp > weft).astype(np.float32) * 0.7 + 0.15, c0, c1) * (0.8 + 0.2 * np.maximum(warp, weft))[..., None]
    rough = np.clip(rng.uniform(0.75, 1.0) - 0.05 * h / (np.abs(h).max() + 1e-6), 0, 1)
    return h, albedo.astype(np.float32), rough, 0.0


def make_gravel(rng, n):
    size = rng.uniform(8, 30)
    ids, d, edge = voronoi(rng, n, (n / size) ** 2)
    radius = size * 0.5
    dome = np.sqrt(np.clip(1 - (d / (d + edge + 1e-3)) ** 2, 0, 1))
    scale = 1 + per_cell(rng, ids, 0.4)
    h = dome * radius * rng.uniform(0.4, 0.9) * scale * smoothstep(0.0, 1.5, edge)
    h += periodic_noise(rng, n, 2.0) * 0.2
    shade = 1 + per_cell(rng, ids, 0.4)
    base = colour(rng, rng.choice([[0.5, 0.48, 0.45], [0.6, 0.5, 0.4], [0.4, 0.42, 0.45]]), 0.25)
    gap = smoothstep(0.0, 1.5, edge)
    albedo = np.clip(base[None, None, :] * shade[..., None], 0, 1) * (0.35 + 0.65 * gap)[..., None]
    rough = np.clip(rng.uniform(0.5, 0.85) + 0.1 * per_cell(rng, ids, 1.0), 0, 1)
    return h, albedo.astype(np.float32), rough, 0.0


def make_metal(rng, n):
    brushed = periodic_noise(rng, n, rng.uniform(20, 80), 1, aniso=(rng.uniform(0.02, 0.08), 1.0))
    h = brushed * rng.uniform(0.1, 0.4)
    scratches = np.zeros((n, n), np.float32)
    yy, xx = np.meshgrid(np.arange(n, dtype=np.float32), np.arange(n, dtype=np.float32), indexing="ij")
    for _ in range(rng.integers(3, 20)):
        a = rng.uniform(0, math.pi)
        # Lines through wrapped space: distance along the normal direction, folded by the period.
        kx, ky = rng.integers(-3, 4), rng.integers(1, 4)
        if rng.random() < 0.5:
            kx, ky = ky, kx
        phase = (xx * kx + yy * ky) / n + rng.uniform(0, 1)
        dist = np.abs(((phase + 0.5) % 1.0) - 0.5) * n / math.hypot(kx, ky)
        width = rng.uniform(0.7, 1.8)
        scratches = np.maximum(scratches, (1 - smoothstep(0, width, dist)) * rng.uniform(0.5, 1.0))
        del a
    h = h - scratches * rng.uniform(0.8, 2.0)
    if rng.random() < 0.3:  # dents
        h += periodic_noise(rng, n, rng.uniform(30, 70), 1) * rng.uniform(0.5, 1.5)
    base = colour(rng, rng.choice([[0.9, 0.9, 0.9], [0.95, 0.8, 0.55], [0.95, 0.65, 0.55], [0.7, 0.72, 0.75]]), 0.08)
    albedo = np.broadcast_to(base[None, None, :], (n, n, 3)) * (0.95 + 0.05 * brushed)[..., None]
    rough = np.clip(rng.uniform(0.15, 0.45) + 0.05 * brushed + 0.2 * scratches, 0, 1)
    return h, albedo.astype(np.float32), rough, 1.0


def make_concrete(rng, n):
    h = periodic_noise(rng, n, rng.uniform(6, 30), 4, 0.6) * rng.uniform(0.4, 1.2)
    pits = periodic_noise(rng, n, rng.uniform(1.5, 4), 1)
    pit_mask = smoothstep(1.6, 2.4, pits)
    h = h - pit_mask * rng.uniform(1.0, 3.0)
    aggregate = periodic_noise(rng, n, rng.uniform(3, 8), 1)
    base = colour(rng, [0.55, 0.54, 0.52], 0.2)
    albedo = np.clip(base[None, None, :] * (1 + 0.1 * aggregate + 0.1 * periodic_noise(rng, n, 40.0, 2))[..., None], 0, 1)
    albedo = albedo * (1 - 0.5 * pit_mask)[..., None]
    rough = np.clip(rng.uniform(0.75, 0.95) + 0.03 * aggregate, 0, 1)
    return h, albedo.astype(np.float32), rough, 0.0


def make_stone(rng, n):
    size = rng.uniform(35, 120)
    ids, d, edge = voronoi(rng, n, max(2, (n / size) ** 2))
    joint = rng.uniform(1.5, 4.0)
    top = smoothstep(joint, joint + rng.uniform(2, 8), edge)
    bulge = np.sqrt(np.clip(edge / (size * 0.5), 0, 1))
    surface = periodic_noise(rng, n, rng.uniform(4, 16), 3) * rng.uniform(0.3, 0.9)
    h = top * (bulge * rng.uniform(2, 6) + surface + per_cell(rng, ids, 1.0))
    base = colour(rng, rng.choice([[0.55, 0.5, 0.45], [0.45, 0.45, 0.45], [0.6, 0.52, 0.4]]), 0.25)
    shade = 1 + per_cell(rng, ids, 0.3) + 0.12 * periodic_noise(rng, n, rng.uniform(3, 20), 2)
    joint_c = colour(rng, [0.35, 0.33, 0.3], 0.3)
    albedo = lerp(joint_c[None, None, :], np.clip(base[None, None, :] * shade[..., None], 0, 1), top[..., None])
    rough = np.clip(lerp(0.95, rng.uniform(0.5, 0.85), top) + 0.05 * surface, 0, 1)
    return h, albedo.astype(np.float32), rough, 0.0


MAKERS = {
    "wood": make_wood, "tiles": make_tiles, "brick": lambda r, n: make_tiles(r, n, brick=True),
    "plaster": make_plaster, "fabric": make_fabric, "gravel": make_gravel, "metal": make_metal,
    "concrete": make_concrete, "stone": make_stone,
}


def make_material(rng, n, family=None):
    family = family or FAMILIES[rng.integers(len(FAMILIES))]
    h, albedo, rough, metal = MAKERS[family](rng, n)
    h = (h - h.mean()).astype(np.float32)
    # Stains independent of the relief, so colour alone never tells the height.
    if family not in ("metal",) and rng.random() < 0.6:
        stain = periodic_noise(rng, n, rng.uniform(10, 80), 2)
        albedo = np.clip(albedo * (1 + rng.uniform(0.05, 0.3) * stain)[..., None], 0, 1)
    return {"family": family, "height": h, "normal": normals_from_height(h), "roughness": rough.astype(np.float32),
            "albedo": albedo.astype(np.float32), "metal": np.float32(metal)}


def ggx_specular(n, l, v, rough, f0):
    hvec = l + v
    hvec = hvec / np.linalg.norm(hvec)
    nh = np.clip(np.tensordot(n, hvec, axes=([-1], [0])), 0, 1)
    nl = np.clip(np.tensordot(n, l, axes=([-1], [0])), 0, 1)
    nv = np.clip(np.tensordot(n, v, axes=([-1], [0])), 1e-4, 1)
    a = np.maximum(rough * rough, 0.02)
    a2 = a * a
    d = a2 / (math.pi * (nh * nh * (a2 - 1) + 1) ** 2)
    k = a / 2
    g = (nl / (nl * (1 - k) + k)) * (nv / (nv * (1 - k) + k))
    vh = max(float(np.dot(v, hvec)), 0.0)
    fresnel = f0 + (1 - f0) * (1 - vh) ** 5
    return (d * g / np.maximum(4 * nl * nv, 1e-4))[..., None] * fresnel * nl[..., None]


def light_direction(rng):
    if rng.random() < 0.3:  # near the camera: flash or overcast overhead light
        elevation = rng.uniform(60, 85)
        azimuth = rng.uniform(0, 360)
    else:  # an oblique key light, mostly from the top of the picture
        elevation = rng.uniform(25, 65)
        azimuth = 90 + rng.uniform(-75, 75)
    e, a = math.radians(elevation), math.radians(azimuth)
    return np.array([math.cos(e) * math.cos(a), math.cos(e) * math.sin(a), math.sin(e)], np.float32)


def photograph(rng, m):
    """sRGB float image in [0, 1] of material m under a random key light and sky."""
    n, albedo, rough = m["normal"], m["albedo"], m["roughness"]
    metal = float(m["metal"])
    view = np.array([0, 0, 1], np.float32)
    key = light_direction(rng)
    key_colour = np.array([1.0, 1.0, 1.0], np.float32) * (1 + rng.uniform(-0.1, 0.1, 3)).astype(np.float32)
    sky = rng.uniform(0.15, 0.5)
    # A rect light seen from afar: a few samples over its extent soften the highlight.
    spread = rng.uniform(0.0, 0.15)
    diffuse_albedo = albedo * (1 - metal)
    f0 = lerp(np.float32(0.04), albedo, metal)
    radiance = np.zeros_like(albedo)
    samples = 4
    for _ in range(samples):
        l = key + rng.uniform(-spread, spread, 3).astype(np.float32)
        l = l / np.linalg.norm(l)
        nl = np.clip(np.tensordot(n, l, axes=([-1], [0])), 0, 1)[..., None]
        radiance += (diffuse_albedo / math.pi * nl + ggx_specular(n, l, view, rough, f0)) * key_colour / samples
    radiance *= math.pi * rng.uniform(0.7, 1.1)
    # Sky: cosine-weighted ambient that darkens in crevices (height below its neighbourhood).
    h = m["height"]
    local = periodic_blur(h, 6.0)
    cavity = np.clip(1 + 0.15 * (h - local), 0.3, 1.0)[..., None]
    ambient_spec = lerp(np.float32(0.04), albedo, metal) * (1 - rough[..., None]) * 0.5
    radiance += sky * (diffuse_albedo * (0.5 + 0.5 * n[..., 2:3]) + ambient_spec) * cavity
    exposure = rng.uniform(0.8, 1.3) / max(float(np.percentile(radiance, 99.0)), 1e-3) * 0.85
    img = np.clip(radiance * exposure, 0, 1)
    img = np.where(img <= 0.0031308, img * 12.92, 1.055 * np.power(img, 1 / 2.4) - 0.055)
    img += rng.normal(0, rng.uniform(0.0, 0.01), img.shape)  # sensor noise
    return np.clip(img, 0, 1).astype(np.float32)


def periodic_blur(x, sigma):
    n = x.shape[0]
    f = np.fft.fftfreq(n)
    fy, fx = np.meshgrid(f, f, indexing="ij")
    g = np.exp(-2 * (math.pi * sigma) ** 2 * (fx * fx + fy * fy))
    return np.real(np.fft.ifft2(np.fft.fft2(x) * g)).astype(np.float32)


def sample(rng, n, family=None):
    """One training sample: the photograph as 8-bit RGB and the five target planes."""
    m = make_material(rng, n, family)
    photo = np.round(photograph(rng, m) * 255).astype(np.uint8)
    return m, photo
