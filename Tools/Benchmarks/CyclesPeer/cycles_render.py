"""The peer's side of the benchmark: builds the interior of scene.json in Cycles and renders it.

Run inside the peer: blender -b --factory-startup -P cycles_render.py -- SCENE.json OUT.exr SPP SEED THREADS

Conversions from the description's engine frame and photometric units (each checked by rendering a
white Lambertian plane under one light with the peer):
- Position: (x, y, z) cm -> (x, -y, z) / 100 m. Mirroring Y turns the engine's left-handed frame
  into the peer's right-handed one; the camera is mirrored too, so the image is not.
- Point and spot: the peer's point light of power P watts has intensity P / (4 pi) W/sr, so
  P = 4 pi I for I candelas. Its spot cone also falls as the cosine from the axis (the engine's is
  flat inside the cone): up to 1 - cos(25 deg) = 9% darker at the rim here.
- Rect: the peer's area light of power P has radiance P / (4 A); the engine's rect of axial
  intensity I over area A has luminance I / A, so P = 4 I.
- Sky: a uniform world colour whose value is the radiance.
- Materials: the engine's BSDF is a Lambertian diffuse lobe of base colour x (1 - metallic) plus a
  GGX lobe (alpha = roughness^2) with Schlick Fresnel from F0 = 0.08 x specular (dielectric) or the
  base colour (metal), the two simply added. Here: a Diffuse BSDF (roughness 0: Lambert) plus the
  Principled BSDF's specular lobe alone (its base colour black for dielectrics, so its own diffuse
  lobe is off; metals have none).
- Pixels are box-filtered over one pixel, as the engine's jittered samples are; no clamping, no
  glossy filter, no adaptive sampling, no denoising; max bounces as the description gives.

Prints "PEER cycles spp=%d seed=%d threads=%d render_seconds=%.3f" (the render call alone: scene
sync, BVH build and sampling; not the program's start, the scene build or the file write).
"""
import json
import math
import os
import sys
import time

import bpy
from mathutils import Matrix, Vector


def mirrored(p, scale=0.01):
    return Vector((p[0] * scale, -p[1] * scale, p[2] * scale))


def engine_axes(rotation):
    """Forward, right and up of an engine rotator (degrees; roll 0)."""
    p, y = math.radians(rotation["Pitch"]), math.radians(rotation["Yaw"])
    forward = (math.cos(p) * math.cos(y), math.cos(p) * math.sin(y), math.sin(p))
    right = (-math.sin(y), math.cos(y), 0.0)
    up = (-math.sin(p) * math.cos(y), -math.sin(p) * math.sin(y), math.cos(p))
    return forward, right, up


def oriented(location, rotation):
    """World matrix whose -Z looks along the engine's forward, X along its right and Y along its up
    (a right-handed basis once mirrored), at location."""
    forward, right, up = engine_axes(rotation)
    x, y, z = mirrored(right, 1.0), mirrored(up, 1.0), -mirrored(forward, 1.0)
    m = Matrix((x, y, z)).transposed().to_4x4()
    m.translation = mirrored(location)
    return m


def make_material(name, desc):
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    nodes, links = mat.node_tree.nodes, mat.node_tree.links
    for node in list(nodes):
        nodes.remove(node)
    base = list(desc["base_color"])
    metallic = desc["metallic"]
    diffuse = nodes.new("ShaderNodeBsdfDiffuse")
    diffuse.inputs["Color"].default_value = [c * (1.0 - metallic) for c in base] + [1.0]
    diffuse.inputs["Roughness"].default_value = 0.0
    spec = nodes.new("ShaderNodeBsdfPrincipled")
    spec.distribution = "GGX"
    spec.inputs["Base Color"].default_value = (base if metallic > 0.0 else [0.0, 0.0, 0.0]) + [1.0]
    spec.inputs["Metallic"].default_value = metallic
    spec.inputs["Specular"].default_value = desc["specular"]
    spec.inputs["Specular Tint"].default_value = 0.0
    spec.inputs["Roughness"].default_value = max(desc["roughness"], 0.02)
    add = nodes.new("ShaderNodeAddShader")
    out = nodes.new("ShaderNodeOutputMaterial")
    links.new(diffuse.outputs[0], add.inputs[0])
    links.new(spec.outputs[0], add.inputs[1])
    links.new(add.outputs[0], out.inputs["Surface"])
    return mat


def build(scene_desc, scene):
    materials = {name: make_material(name, d) for name, d in scene_desc["materials"].items()}
    for obj in scene_desc["objects"]:
        vertices, faces, smooth = [], [], []
        for part in obj["parts"]:
            base = len(vertices)
            vertices += [mirrored(v) for v in part["vertices"]]
            t = part["triangles"]
            faces += [(base + t[k], base + t[k + 1], base + t[k + 2]) for k in range(0, len(t), 3)]
            # Boxes carry one normal per face (flat); spheres their analytic normals, which the
            # peer's smooth shading reproduces from the positions to well under a degree.
            smooth += [part.get("smooth", False)] * (len(t) // 3)
        mesh = bpy.data.meshes.new(obj["name"])
        mesh.from_pydata(vertices, [], faces)
        mesh.validate()
        mesh.polygons.foreach_set("use_smooth", smooth)
        mesh.materials.append(materials[obj["material"]])
        scene.collection.objects.link(bpy.data.objects.new(obj["name"], mesh))

    for index, light in enumerate(scene_desc["lights"]):
        kind = light["type"]
        data = bpy.data.lights.new(f"light{index}", {"point": "POINT", "spot": "SPOT", "rect": "AREA"}[kind])
        if kind == "rect":
            data.shape = "RECTANGLE"
            data.size = light["width"] * 0.01
            data.size_y = light["height"] * 0.01
            data.energy = 4.0 * light["intensity"]
        else:
            data.shadow_soft_size = 0.0
            data.energy = 4.0 * math.pi * light["intensity"]
        if kind == "spot":
            data.spot_size = math.radians(2.0 * light["cone"])
            data.spot_blend = 0.0
        obj = bpy.data.objects.new(f"light{index}", data)
        obj.matrix_world = oriented(light["location"], light.get("rotation", {"Pitch": 0, "Yaw": 0, "Roll": 0}))
        scene.collection.objects.link(obj)

    world = bpy.data.worlds.new("sky")
    world.use_nodes = True
    background = world.node_tree.nodes["Background"]
    background.inputs["Color"].default_value = (1.0, 1.0, 1.0, 1.0)
    background.inputs["Strength"].default_value = scene_desc["sky"]["radiance"]
    scene.world = world

    cam_desc = scene_desc["camera"]
    camera = bpy.data.cameras.new("camera")
    camera.sensor_fit = "HORIZONTAL"
    camera.angle = math.radians(cam_desc["fov"])
    camera.clip_start = 0.1
    camera.clip_end = 1000.0
    cam = bpy.data.objects.new("camera", camera)
    cam.matrix_world = oriented(cam_desc["location"], cam_desc["rotation"])
    scene.collection.objects.link(cam)
    scene.camera = cam


def main():
    args = sys.argv[sys.argv.index("--") + 1:]
    scene_path, out_path, spp, seed, threads = args[0], args[1], int(args[2]), int(args[3]), int(args[4])
    with open(scene_path) as f:
        scene_desc = json.load(f)
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    build(scene_desc, scene)
    render, cycles = scene.render, scene.cycles
    render.engine = "CYCLES"
    render.resolution_x, render.resolution_y = scene_desc["width"], scene_desc["height"]
    render.resolution_percentage = 100
    render.threads_mode = "FIXED"
    render.threads = threads
    render.image_settings.file_format = "OPEN_EXR"
    render.image_settings.color_depth = "32"
    render.image_settings.exr_codec = "ZIP"
    render.filepath = out_path
    scene.view_settings.view_transform = "Standard"
    cycles.device = "CPU"
    cycles.samples = spp
    cycles.seed = seed
    cycles.use_animated_seed = False
    cycles.use_adaptive_sampling = False
    cycles.use_denoising = False
    cycles.max_bounces = scene_desc["max_bounces"]
    cycles.diffuse_bounces = scene_desc["max_bounces"]
    cycles.glossy_bounces = scene_desc["max_bounces"]
    cycles.transmission_bounces = scene_desc["max_bounces"]
    cycles.transparent_max_bounces = scene_desc["max_bounces"]
    cycles.volume_bounces = 0
    cycles.sample_clamp_direct = 0.0
    cycles.sample_clamp_indirect = 0.0
    cycles.blur_glossy = 0.0
    cycles.pixel_filter_type = "BOX"
    cycles.filter_width = 1.0
    cycles.caustics_reflective = True
    cycles.caustics_refractive = True
    started = time.perf_counter()
    bpy.ops.render.render(write_still=False)
    seconds = time.perf_counter() - started
    image = bpy.data.images["Render Result"]
    image.save_render(out_path + ".tmp.exr", scene=scene)
    os.replace(out_path + ".tmp.exr", out_path)
    print(f"PEER cycles spp={spp} seed={seed} threads={threads} render_seconds={seconds:.3f}", flush=True)


main()
