#!/usr/bin/python3
"""Trains the photo-to-maps network on procedural materials and exports it as g.onnx.

The network reads the pipeline's input tensor (RGB planes scaled to [-1, 1]) and writes five planes:
normal x, y, z (y up the image), roughness, relative height. It is fully convolutional, so the
exported graph takes any height and width that are multiples of 16.
"""
import argparse
import json
import multiprocessing
import os
import sys
import time

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import materials  # noqa: E402


def conv_block(cin, cout):
    return nn.Sequential(nn.Conv2d(cin, cout, 3, padding=1), nn.ReLU(inplace=True),
                         nn.Conv2d(cout, cout, 3, padding=1), nn.ReLU(inplace=True))


class MapNet(nn.Module):
    """A U-Net that works from half resolution down (the photograph is folded 2x2 into channels
    first and the maps unfolded at the end), which keeps the cost per pixel low at 1024 px.

    Height is an integral of slope, so it depends on relief far wider than the U-Net's own reach:
    a context branch pools the coarsest features twice more (to 1/128 of the photograph, dilated at
    the last level, so a 1024-px photograph is seen whole) and adds what it finds back into them
    through a convolution that starts at zero, so a trained U-Net is where training resumes."""
    WIDTHS = (24, 48, 64, 96)
    CONTEXT = 128

    def __init__(self):
        super().__init__()
        w = self.WIDTHS
        self.enc = nn.ModuleList([conv_block(12, w[0])] + [conv_block(w[i], w[i + 1]) for i in range(len(w) - 1)])
        self.dec = nn.ModuleList([conv_block(w[i + 1] + w[i], w[i]) for i in reversed(range(len(w) - 1))])
        self.head = nn.Conv2d(w[0], 5 * 4, 3, padding=1)
        c = self.CONTEXT
        self.context = nn.ModuleList([
            conv_block(w[-1], c),
            nn.Sequential(nn.Conv2d(c, c, 3, padding=2, dilation=2), nn.ReLU(inplace=True),
                          nn.Conv2d(c, c, 3, padding=2, dilation=2), nn.ReLU(inplace=True)),
            conv_block(2 * c, c),
        ])
        self.context_out = nn.Conv2d(c, w[-1], 1)
        nn.init.zeros_(self.context_out.weight)
        nn.init.zeros_(self.context_out.bias)

    def add_context(self, x):
        # ceil_mode keeps a level of at least one pixel at the smallest inputs (32 px); a window
        # that overhangs an odd side averages only the pixels it covers, in the graph as here.
        c1 = self.context[0](F.avg_pool2d(x, 2, ceil_mode=True, count_include_pad=False))
        c2 = self.context[1](F.avg_pool2d(c1, 2, ceil_mode=True, count_include_pad=False))
        c2 = F.interpolate(c2, size=c1.shape[-2:], mode="bilinear", align_corners=False)
        c = self.context[2](torch.cat([c1, c2], 1))
        c = F.interpolate(c, size=x.shape[-2:], mode="bilinear", align_corners=False)
        return x + self.context_out(c)

    def forward(self, image):
        skips = []
        x = F.pixel_unshuffle(image, 2)
        for i, block in enumerate(self.enc):
            if i > 0:
                x = F.avg_pool2d(x, 2)
            x = block(x)
            skips.append(x)
        x = self.add_context(x)
        for block in self.dec:
            skips.pop()
            x = F.interpolate(x, scale_factor=2.0, mode="nearest")
            x = block(torch.cat([x, skips[-1]], 1))
        out = F.pixel_shuffle(self.head(x), 2)
        normal = F.normalize(out[:, 0:3], dim=1, eps=1e-6)
        rough = torch.sigmoid(out[:, 3:4])
        return torch.cat([normal, rough, out[:, 4:5]], 1)


def make_sample(args):
    seed, size = args
    rng = np.random.default_rng(seed)
    m, photo = materials.sample(rng, size)
    target = np.concatenate([m["normal"].transpose(2, 0, 1), m["roughness"][None], m["height"][None]], 0)
    return photo.transpose(2, 0, 1).copy(), target.astype(np.float16), m["family"]


def build_dataset(seed, count, size, workers):
    with multiprocessing.Pool(workers) as pool:
        rows = pool.map(make_sample, [(seed * 1000003 + i, size) for i in range(count)], chunksize=8)
    photos = np.stack([r[0] for r in rows])
    targets = np.stack([r[1] for r in rows])
    if photos.shape[0] != count or targets.shape[2:] != photos.shape[2:]:
        raise SystemExit("map data: photographs and maps do not match (%s vs %s)" % (photos.shape, targets.shape))
    return photos, targets, [r[2] for r in rows]


def to_input(photos_u8):
    return photos_u8.float() / 127.5 - 1.0


def standardise(h):
    mean = h.mean(dim=(2, 3), keepdim=True)
    std = h.std(dim=(2, 3), keepdim=True).clamp_min(1e-4)
    return (h - mean) / std


def loss_terms(pred, target):
    cos = (pred[:, 0:3] * target[:, 0:3]).sum(1).clamp(-1, 1)
    normal = (1 - cos).mean() + (pred[:, 0:3] - target[:, 0:3]).abs().mean()
    rough = (pred[:, 3] - target[:, 3]).abs().mean()
    hp, ht = standardise(pred[:, 4:5]), standardise(target[:, 4:5])
    height = (hp - ht).abs().mean()
    grad = ((hp[..., 1:, :] - hp[..., :-1, :]) - (ht[..., 1:, :] - ht[..., :-1, :])).abs().mean() + \
           ((hp[..., 1:] - hp[..., :-1]) - (ht[..., 1:] - ht[..., :-1])).abs().mean()
    # Scale-free and multi-scale: the correlation is what a relative height is judged by, and the
    # pooled terms weigh the wide swells that the per-pixel terms barely see.
    corr = 1 - (hp * ht).mean(dim=(1, 2, 3)).mean()
    wide = sum((F.avg_pool2d(hp, k) - F.avg_pool2d(ht, k)).abs().mean() for k in (4, 16))
    return normal, rough, height + grad + corr + wide


def metrics(pred, target):
    cos = (pred[:, 0:3] * target[:, 0:3]).sum(1).clamp(-1, 1)
    angle = torch.rad2deg(torch.acos(cos))
    hp, ht = standardise(pred[:, 4:5]), standardise(target[:, 4:5])
    corr = (hp * ht).mean(dim=(1, 2, 3))
    return {"median_normal_error_deg": float(angle.median()), "height_correlation": float(corr.mean()),
            "roughness_mae": float((pred[:, 3] - target[:, 3]).abs().mean())}


def random_crops(photos, targets, batch, crop, gen):
    n, _, size, _ = photos.shape
    idx = torch.randint(0, n, (batch,), generator=gen)
    oy = torch.randint(0, size, (batch,), generator=gen)
    ox = torch.randint(0, size, (batch,), generator=gen)
    xs, ts = [], []
    for i, y, x in zip(idx.tolist(), oy.tolist(), ox.tolist()):
        # The materials tile, so a crop may wrap around.
        p = torch.roll(photos[i], (-y, -x), (1, 2))[:, :crop, :crop]
        t = torch.roll(targets[i], (-y, -x), (1, 2))[:, :crop, :crop]
        xs.append(p)
        ts.append(t)
    return torch.stack(xs), torch.stack(ts).float()


def load_exported(model, path):
    """Starts from an exported g.onnx (its initialisers carry the parameter names), so training can
    go on in a second phase with a fresh schedule."""
    import onnx
    from onnx import numpy_helper
    values = {t.name: numpy_helper.to_array(t) for t in onnx.load(path).graph.initializer}
    state = model.state_dict()
    missing = [k for k in state if k not in values]
    # A model exported before the context branch existed still seeds the U-Net: the branch then
    # starts from its own initialisation, which adds nothing until it is trained.
    unknown = [k for k in missing if not k.startswith("context")]
    if unknown:
        raise SystemExit("map training: %s lacks the weights %s" % (path, ", ".join(unknown)))
    if missing:
        print("map training: %s has no context branch; it starts untrained" % path, flush=True)
    model.load_state_dict({k: torch.from_numpy(values[k].copy()).reshape(v.shape) if k in values else v
                           for k, v in state.items()})


def export(model, path):
    import onnx
    from onnx import helper
    model.eval()
    dummy = torch.zeros(1, 3, 64, 64)
    tmp = path + ".tmp"
    torch.onnx.export(model, dummy, tmp, input_names=["image"], output_names=["maps"], opset_version=13,
                      dynamic_axes={"image": {2: "H", 3: "W"}, "maps": {2: "H", 3: "W"}})
    proto = onnx.load(tmp)
    helper.set_model_props(proto, {"multiple": "32", "producer": "Tools/Models/maps/train.py"})
    onnx.checker.check_model(proto)
    with open(tmp, "wb") as f:
        f.write(proto.SerializeToString())
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True, help="folder for g.onnx and manifest.json")
    parser.add_argument("--seed", type=int, default=36)
    parser.add_argument("--samples", type=int, default=1800)
    parser.add_argument("--size", type=int, default=192)
    parser.add_argument("--steps", type=int, default=1500)
    parser.add_argument("--batch", type=int, default=8)
    parser.add_argument("--crop", type=int, default=96)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--lr", type=float, default=2e-3)
    parser.add_argument("--height-weight", type=float, default=0.5)
    parser.add_argument("--init", help="an exported g.onnx to go on from (a second phase)")
    parser.add_argument("--val-samples", type=int, default=90)
    parser.add_argument("--eval-every", type=int, default=100)
    args = parser.parse_args()
    if args.crop % 16 or args.crop > args.size:
        raise SystemExit("map training: --crop must be a multiple of 16 and at most --size")
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    t0 = time.time()
    photos, targets, _ = build_dataset(args.seed, args.samples, args.size, args.threads)
    vphotos, vtargets, vfamilies = build_dataset(args.seed + 1, args.val_samples, args.size, args.threads)
    print("data: %d training and %d validation materials of %d px in %.0f s" %
          (len(photos), len(vphotos), args.size, time.time() - t0), flush=True)
    photos, targets = torch.from_numpy(photos), torch.from_numpy(targets)
    vx, vt = to_input(torch.from_numpy(vphotos)), torch.from_numpy(vtargets).float()

    model = MapNet()
    if args.init:
        load_exported(model, args.init)
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=args.lr, total_steps=args.steps,
                                                pct_start=max(0.05, 2.0 / args.steps))
    gen = torch.Generator().manual_seed(args.seed)
    t1 = time.time()
    for step in range(1, args.steps + 1):
        model.train()
        x, t = random_crops(photos, targets, args.batch, args.crop, gen)
        ln, lr_, lh = loss_terms(model(to_input(x)), t)
        loss = ln + lr_ + args.height_weight * lh
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        if step % args.eval_every == 0 or step == args.steps:
            model.eval()
            with torch.no_grad():
                m = metrics(torch.cat([model(vx[i:i + 4]) for i in range(0, len(vx), 4)]), vt)
            print("step %d loss %.4f (n %.3f r %.3f h %.3f) val %s  %.0f s" %
                  (step, loss.item(), ln.item(), lr_.item(), lh.item(), m, time.time() - t1), flush=True)
    train_seconds = time.time() - t1
    os.makedirs(args.out, exist_ok=True)
    export(model, os.path.join(args.out, "g.onnx"))
    manifest = {
        "model": "g.onnx", "seed": args.seed,
        "data_recipe": "Tools/Models/maps/materials.py: families %s, %d px, seed %d (validation seed %d)" %
                       (", ".join(materials.FAMILIES), args.size, args.seed, args.seed + 1),
        "data_size": {"training_materials": args.samples, "validation_materials": args.val_samples, "side_px": args.size},
        "training": {"steps": args.steps, "batch": args.batch, "crop_px": args.crop, "threads": args.threads,
                     "lr": args.lr, "height_weight": args.height_weight,
                     "seconds": round(train_seconds), "data_seconds": round(t1 - t0)},
        "validation_metrics": m,
        "parameters": sum(p.numel() for p in model.parameters()),
    }
    if args.init:
        # A second phase records the phase it started from.
        previous = os.path.join(os.path.dirname(os.path.abspath(args.init)), "manifest.json")
        manifest["started_from"] = json.load(open(previous)) if os.path.isfile(previous) else args.init
    with open(os.path.join(args.out, "manifest.json.tmp"), "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    os.replace(os.path.join(args.out, "manifest.json.tmp"), os.path.join(args.out, "manifest.json"))
    print(json.dumps(manifest, indent=2))


if __name__ == "__main__":
    main()
