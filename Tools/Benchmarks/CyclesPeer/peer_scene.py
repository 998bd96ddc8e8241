#!/usr/bin/env python3
"""The one description of the peer benchmark's interior, written as JSON for both renderers.

Everything is in the engine's frame: centimetres, Z up, X forward, Y right (left-handed). Each
renderer's own script converts from here (cycles_render.py for the peer, PeerMain.js for ours), so
both read the same numbers: triangles, normals, materials, lights, sky and camera.

Lights are in the engine's photometric units: point and spot in candelas, the rect light's axial
intensity in candelas (its luminance is that over its area in square metres), the sky as a uniform
radiance in cd/m^2. The capture's fixed exposure is set to a scale of 1, so a pixel's value is the
luminance it sees.

usage: peer_scene.py OUT.json
"""
import json
import math
import os
import sys

WIDTH, HEIGHT = 640, 360
MAX_BOUNCES = 8

MATERIALS = {
    # name: base colour (linear), roughness, metallic, specular (dielectric F0 = 0.08 * specular)
    "floor": ((0.45, 0.32, 0.22), 0.6, 0.0, 0.5),
    "walls": ((0.75, 0.72, 0.66), 0.8, 0.0, 0.5),
    "table": ((0.55, 0.36, 0.20), 0.5, 0.0, 0.5),
    "sofa": ((0.25, 0.35, 0.55), 0.9, 0.0, 0.5),
    "glossy": ((0.80, 0.10, 0.10), 0.1, 0.0, 0.5),
    "metal": ((0.95, 0.64, 0.54), 0.25, 1.0, 0.5),
}


def box(lo, hi):
    """A closed box as its own vertices per face (flat normals). The engine's front faces are
    wound clockwise seen from outside, so (b - a) x (c - a) points into the box."""
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    faces = [  # four corners counter-clockwise seen from outside (numerically), outward normal
        (((x0, y0, z0), (x0, y1, z0), (x1, y1, z0), (x1, y0, z0)), (0, 0, -1)),
        (((x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)), (0, 0, 1)),
        (((x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1)), (0, -1, 0)),
        (((x0, y1, z0), (x0, y1, z1), (x1, y1, z1), (x1, y1, z0)), (0, 1, 0)),
        (((x0, y0, z0), (x0, y0, z1), (x0, y1, z1), (x0, y1, z0)), (-1, 0, 0)),
        (((x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1)), (1, 0, 0)),
    ]
    vertices, normals, triangles = [], [], []
    for corners, normal in faces:
        base = len(vertices)
        vertices += corners
        normals += [normal] * 4
        # Reversed from the corners' order: clockwise seen from outside.
        triangles += [base, base + 2, base + 1, base, base + 3, base + 2]
    return {"vertices": vertices, "normals": normals, "triangles": triangles}


def sphere(centre, radius, rings=32, segments=64):
    """A UV sphere with its analytic normals, wound as box() winds."""
    cx, cy, cz = centre
    vertices, normals = [], []
    for i in range(rings + 1):
        theta = math.pi * i / rings
        for j in range(segments + 1):
            phi = 2.0 * math.pi * j / segments
            n = (math.sin(theta) * math.cos(phi), math.sin(theta) * math.sin(phi), math.cos(theta))
            normals.append(n)
            vertices.append((cx + radius * n[0], cy + radius * n[1], cz + radius * n[2]))
    triangles = []
    row = segments + 1
    for i in range(rings):
        for j in range(segments):
            a, b, c, d = i * row + j, i * row + j + 1, (i + 1) * row + j + 1, (i + 1) * row + j
            # Rings run from the top down and phi turns counter-clockwise seen from above, so
            # (a, b, c) is clockwise seen from outside: the engine's front.
            if i != 0:
                triangles += [a, b, c]
            if i != rings - 1:
                triangles += [a, c, d]
    return {"vertices": vertices, "normals": normals, "triangles": triangles, "smooth": True}


def check_winding(part):
    """Every triangle's (b - a) x (c - a) must point against its vertices' normals."""
    v, n, t = part["vertices"], part["normals"], part["triangles"]
    for k in range(0, len(t), 3):
        a, b, c = (v[t[k]], v[t[k + 1]], v[t[k + 2]])
        e1 = [b[i] - a[i] for i in range(3)]
        e2 = [c[i] - a[i] for i in range(3)]
        cross = (e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0])
        mean_normal = [n[t[k]][i] + n[t[k + 1]][i] + n[t[k + 2]][i] for i in range(3)]
        if sum(cross[i] * mean_normal[i] for i in range(3)) >= 0.0:
            raise SystemExit(f"peer_scene: triangle {k // 3} is wound the wrong way")


def rotator_towards(origin, target):
    d = [target[i] - origin[i] for i in range(3)]
    return {"Pitch": math.degrees(math.atan2(d[2], math.hypot(d[0], d[1]))),
            "Yaw": math.degrees(math.atan2(d[1], d[0])), "Roll": 0.0}


def describe():
    objects = []

    def add(name, material, parts):
        for part in parts:
            check_winding(part)
        objects.append({"name": name, "material": material, "parts": parts})

    # The room: 8 m by 6 m, 3 m high, open towards the camera and over its front half, so that the
    # sky lights it from above and the back is lit mostly by bounces.
    add("floor", "floor", [box((-400, -300, -10), (400, 300, 0))])
    add("walls", "walls", [
        box((380, -300, 0), (400, 300, 300)),
        box((-400, -320, 0), (400, -300, 300)),
        box((-400, 300, 0), (400, 320, 300)),
        box((0, -320, 300), (400, 320, 310)),  # the ceiling over the back half
    ])
    # A table with four legs in the middle of the room.
    tx, ty = 100, 0
    legs = [box((tx + x, ty + y, 0), (tx + x + 6, ty + y + 6, 72))
            for x, y in ((-62, -37), (56, -37), (-62, 31), (56, 31))]
    add("table", "table", [box((tx - 70, ty - 45, 72), (tx + 70, ty + 45, 78))] + legs)
    # A sofa against the left wall: seat, back and two arms.
    add("sofa", "sofa", [
        box((0, -295, 0), (200, -205, 42)),
        box((0, -300, 42), (200, -280, 95)),
        box((-20, -300, 0), (0, -205, 65)),
        box((200, -300, 0), (220, -205, 65)),
    ])
    add("glossy sphere", "glossy", [sphere((tx - 20, ty + 10, 78 + 15), 15)])
    add("metal sphere", "metal", [sphere((230, 140, 35), 35)])

    lights = [
        # A rect light under the ceiling over the table, facing down.
        {"type": "rect", "location": (tx, ty, 295), "rotation": {"Pitch": -90.0, "Yaw": 0.0, "Roll": 0.0},
         "intensity": 30.0, "width": 120.0, "height": 60.0},
        # A point light in the open front half.
        {"type": "point", "location": (-100, 180, 230), "intensity": 15.0},
        # A spot light from the back corner onto the sofa, with a hard edge.
        {"type": "spot", "location": (360, -60, 270), "rotation": rotator_towards((360, -60, 270), (100, -250, 40)),
         "intensity": 25.0, "cone": 25.0},
    ]
    sky = {"radiance": 0.5}
    camera = {"location": (-360, 40, 165), "rotation": {"Pitch": -12.0, "Yaw": -6.0, "Roll": 0.0}, "fov": 75.0}
    materials = {name: {"base_color": c, "roughness": r, "metallic": m, "specular": s}
                 for name, (c, r, m, s) in MATERIALS.items()}
    return {"width": WIDTH, "height": HEIGHT, "max_bounces": MAX_BOUNCES, "materials": materials,
            "objects": objects, "lights": lights, "sky": sky, "camera": camera,
            # Lights reach far beyond the room: the engine's distance window then stays above 0.999.
            "attenuation_radius": 100000.0}


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    text = json.dumps(describe(), separators=(",", ":"))
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(text)
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])


if __name__ == "__main__":
    main()
