#!/usr/bin/python3
"""Trains the still upscaler's 2x and 4x networks and exports them with the upscaler's contract.

Each network is bicubic resampling (a fixed grouped convolution and a pixel shuffle, so the graph
starts out exactly as bicubic) plus a learned residual from a small convolution stack at the
low-resolution side; the 4x network is one such stage, wider and deeper, that predicts all sixteen
sub-pixel phases at once. Values are sRGB in [0, 1]; the low-resolution images of training are area
(box) reductions of the originals, as a render at the smaller size would be.
Exported files: model_x2.onnx input [1,3,512,512] -> output [1,3,1024,1024];
                model_x4.onnx input [1,3,256,256] -> output [1,3,1024,1024].
"""
import argparse
import json
import math
import os
import sys
import time

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
TILE = {2: 512, 4: 256}
# Photographs of python3-skimage's data folder used for training; the held-out ones never are.
TRAIN_PHOTOS = ["astronaut.png", "hubble_deep_field.jpg", "ihc.png", "retina.jpg", "motorcycle_left.png",
                "motorcycle_right.png", "brick.png", "camera.png", "grass.png", "gravel.png", "moon.png",
                "cell.png", "coins.png", "clock_motion.png", "color.png"]
HELD_OUT = ["coffee.png", "chelsea.png", "rocket.jpg"]


def bicubic_weights(scale):
    """Grouped 5x5 kernels, one per output phase, that reproduce bicubic (a = -0.75, half-pixel)."""
    c, size = 5, 11
    delta = torch.zeros(1, 1, size, size)
    delta[0, 0, c, c] = 1.0
    resp = F.interpolate(delta, scale_factor=scale, mode="bicubic", align_corners=False)[0, 0]
    w = torch.zeros(scale * scale, 1, 5, 5)
    for pi in range(scale):
        for pj in range(scale):
            for u in range(5):
                for v in range(5):
                    w[pi * scale + pj, 0, u, v] = resp[scale * (c - (u - 2)) + pi, scale * (c - (v - 2)) + pj]
    return w.repeat(3, 1, 1, 1)


class Upscaler(nn.Module):
    def __init__(self, scale, width=32, depth=4):
        super().__init__()
        self.scale = scale
        self.register_buffer("cubic", bicubic_weights(scale))
        layers = [nn.Conv2d(3, width, 5, padding=2), nn.PReLU(width)]
        for _ in range(depth - 1):
            layers += [nn.Conv2d(width, width, 3, padding=1), nn.PReLU(width)]
        self.body = nn.Sequential(*layers)
        self.tail = nn.Conv2d(width, 3 * scale * scale, 3, padding=1)
        nn.init.zeros_(self.tail.weight)
        nn.init.zeros_(self.tail.bias)

    def forward(self, x):
        base = F.conv2d(F.pad(x, (2, 2, 2, 2), mode="replicate"), self.cubic, groups=3)
        out = F.pixel_shuffle(base + self.tail(self.body(x * 2 - 1)), self.scale)
        return out.clamp(0.0, 1.0)


def load_photo(path):
    import skimage.io
    a = skimage.io.imread(path)
    if a.ndim == 2:
        a = np.stack([a] * 3, -1)
    a = a[..., :3].astype(np.float32) / 255.0
    return torch.from_numpy(a.transpose(2, 0, 1).copy())


def find_data_folder(explicit):
    if explicit:
        return explicit
    try:
        import skimage.data
        return os.path.dirname(skimage.data.__file__)
    except ImportError:
        raise SystemExit("upscaler training: python3-skimage's data folder is missing (install python3-skimage)")


def material_renders(count, size, seed):
    sys.path.insert(0, os.path.join(HERE, "..", "maps"))
    import materials
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(count):
        _, photo = materials.sample(rng, size)
        out.append(torch.from_numpy(photo.transpose(2, 0, 1).astype(np.float32) / 255.0))
    return out


def reduce(hr, scale):
    return F.avg_pool2d(hr, scale)


def psnr(a, b):
    mse = float(((a - b) ** 2).mean())
    return 10 * math.log10(1.0 / max(mse, 1e-12))


def crop_batch(images, batch, hr, scale, gen):
    out = []
    for _ in range(batch):
        img = images[int(torch.randint(0, len(images), (1,), generator=gen))]
        _, h, w = img.shape
        y = int(torch.randint(0, h - hr + 1, (1,), generator=gen))
        x = int(torch.randint(0, w - hr + 1, (1,), generator=gen))
        p = img[:, y:y + hr, x:x + hr]
        k = int(torch.randint(0, 8, (1,), generator=gen))
        if k & 1:
            p = p.flip(2)
        if k & 2:
            p = p.flip(1)
        if k & 4:
            p = p.transpose(1, 2)
        out.append(p)
    return torch.stack(out)


def evaluate(model, photos, scale):
    """Mean PSNR (dB) of the network and of plain bicubic on whole photographs."""
    model.eval()
    ours, cubic = [], []
    with torch.no_grad():
        for img in photos:
            _, h, w = img.shape
            img = img[:, :h - h % scale, :w - w % scale][None]
            lr = reduce(img, scale)
            ours.append(psnr(model(lr), img))
            base = F.interpolate(lr, scale_factor=scale, mode="bicubic", align_corners=False).clamp(0, 1)
            cubic.append(psnr(base, img))
    return float(np.mean(ours)), float(np.mean(cubic))


def evaluate_crops(model, scale):
    """Mean PSNR (dB) of the network and of plain bicubic on the committed held-out crops, each
    result rounded to 8 bits, as the benchmark and the test measure them."""
    import skimage.io
    model.eval()
    ours, cubic = [], []
    with torch.no_grad():
        for name in HELD_OUT:
            path = os.path.join(HERE, "heldout", os.path.splitext(name)[0] + ".png")
            if not os.path.isfile(path):
                raise SystemExit("upscaler training: the held-out crop %s is missing" % path)
            img = torch.from_numpy(skimage.io.imread(path)[..., :3].astype(np.float32).transpose(2, 0, 1) / 255.0)
            _, h, w = img.shape
            img = img[:, :h - h % scale, :w - w % scale][None]
            lr = (reduce(img, scale) * 255).round() / 255
            ours.append(psnr((model(lr) * 255).round() / 255, img))
            base = F.interpolate(lr, scale_factor=scale, mode="bicubic", align_corners=False).clamp(0, 1)
            cubic.append(psnr((base * 255).round() / 255, img))
    return float(np.mean(ours)), float(np.mean(cubic))


def export(model, scale, path):
    import onnx
    tile = TILE[scale]
    model.eval()
    tmp = path + ".tmp"
    torch.onnx.export(model, torch.zeros(1, 3, tile, tile), tmp, input_names=["input"], output_names=["output"],
                      opset_version=13)
    proto = onnx.load(tmp)
    # The exporter leaves the clamped output's shape unknown; the contract fixes it.
    for value, dims in ((proto.graph.input[0], [1, 3, tile, tile]), (proto.graph.output[0], [1, 3, tile * scale, tile * scale])):
        shape = value.type.tensor_type.shape
        del shape.dim[:]
        for d in dims:
            shape.dim.add().dim_value = d
    onnx.checker.check_model(proto)
    onnx.shape_inference.infer_shapes(proto, strict_mode=True)
    with open(tmp, "wb") as f:
        f.write(proto.SerializeToString())
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--scale", type=int, choices=[2, 4], required=True)
    parser.add_argument("--seed", type=int, default=36)
    parser.add_argument("--steps", type=int, default=4000)
    parser.add_argument("--batch", type=int, default=16)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--renders", type=int, default=120)
    parser.add_argument("--lr", type=float, default=1e-3)
    parser.add_argument("--data", help="python3-skimage data folder (found automatically)")
    parser.add_argument("--width", type=int, default=32, help="channels of the residual stack")
    parser.add_argument("--depth", type=int, default=4, help="convolutions of the residual stack")
    parser.add_argument("--bicubic", action="store_true",
                        help="export plain bicubic resampling with the contract, without training")
    args = parser.parse_args()
    if args.bicubic:
        # The residual starts at zero, so an untrained single stage is exactly bicubic.
        os.makedirs(args.out, exist_ok=True)
        export(Upscaler(args.scale), args.scale, os.path.join(args.out, "model_x%d.onnx" % args.scale))
        return
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    folder = find_data_folder(args.data)
    missing = [n for n in TRAIN_PHOTOS + HELD_OUT if not os.path.isfile(os.path.join(folder, n))]
    if missing:
        raise SystemExit("upscaler training: missing photographs in %s: %s" % (folder, ", ".join(missing)))
    t0 = time.time()
    train = [load_photo(os.path.join(folder, n)) for n in TRAIN_PHOTOS]
    train += material_renders(args.renders, 256, args.seed)
    held = [load_photo(os.path.join(folder, n)) for n in HELD_OUT]
    scale = args.scale
    model = Upscaler(scale, args.width, args.depth)
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    sched = torch.optim.lr_scheduler.CosineAnnealingLR(opt, args.steps, eta_min=1e-5)
    gen = torch.Generator().manual_seed(args.seed)
    hr = 48 * scale if scale == 2 else 128
    small = [i for i, img in enumerate(train) if min(img.shape[1:]) < hr]
    if small:
        raise SystemExit("upscaler training: %d training images are smaller than the %d-px crop" % (len(small), hr))
    t1 = time.time()
    for step in range(1, args.steps + 1):
        model.train()
        batch = crop_batch(train, args.batch, hr, scale, gen)
        pred = model(reduce(batch, scale))
        loss = (pred - batch).abs().mean()
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        if step % 250 == 0 or step == args.steps:
            ours, cubic = evaluate(model, held, scale)
            print("x%d step %d loss %.5f held-out PSNR %.2f dB vs bicubic %.2f dB (%+.2f)  %.0f s" %
                  (scale, step, loss.item(), ours, cubic, ours - cubic, time.time() - t1), flush=True)
    seconds = time.time() - t1
    os.makedirs(args.out, exist_ok=True)
    name = "model_x%d.onnx" % scale
    export(model, scale, os.path.join(args.out, name))
    ours, cubic = evaluate(model, held, scale)
    crop_ours, crop_cubic = evaluate_crops(model, scale)
    manifest = {
        "model": name, "seed": args.seed, "scale": scale,
        "data_recipe": "python3-skimage data photographs %s plus %d procedural material renders (256 px, "
                       "Tools/Models/maps/materials.py, seed %d); low resolution = area reduction by %d" %
                       (", ".join(TRAIN_PHOTOS), args.renders, args.seed, scale),
        "held_out": HELD_OUT,
        "data_size": {"photographs": len(TRAIN_PHOTOS), "renders": args.renders, "crop_px": hr},
        "training": {"steps": args.steps, "batch": args.batch, "threads": args.threads, "lr": args.lr,
                     "width": args.width, "depth": args.depth,
                     "seconds": round(seconds), "data_seconds": round(t1 - t0)},
        # gain_db decides whether the network ships: the held-out crops, as the benchmark measures.
        "metrics": {"held_out_psnr_db": round(crop_ours, 3), "bicubic_psnr_db": round(crop_cubic, 3),
                    "gain_db": round(crop_ours - crop_cubic, 3),
                    "whole_photographs": {"psnr_db": round(ours, 3), "bicubic_psnr_db": round(cubic, 3),
                                          "gain_db": round(ours - cubic, 3)}},
        "parameters": sum(p.numel() for p in model.parameters()),
    }
    path = os.path.join(args.out, "manifest_x%d.json" % scale)
    with open(path + ".tmp", "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    os.replace(path + ".tmp", path)
    print(json.dumps(manifest, indent=2))


if __name__ == "__main__":
    main()
