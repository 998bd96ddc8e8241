#!/usr/bin/python3
"""Trains the denoiser on crops rendered by MakeDenoiserData and exports the runtime's two models.

  train.py --data DIR --heldout DIR --out MODELS_DIR [--steps N | --minutes M] [--seed S]

Writes MODELS_DIR/spatial.onnx (input (1, 9, H, W), output (1, 3, H, W)), MODELS_DIR/temporal.onnx
(input (1, 14, H, W)), and MODELS_DIR/manifest.json with the seed, the data, the training time and the
held-out metrics. Each file is written under a temporary name and moved into place when complete.
"""
import argparse
import json
import os
import time

import numpy as np
import onnx
import torch
import torch.nn.functional as F

from crops import CropError, read_crop, read_folder
from network import TRANSFER_SCALE, SpatialTemporal, UNet


def exposure(colour):
    """The runtime's auto exposure: log-average luminance to middle grey (colour (3, H, W))."""
    lum = 0.2126 * colour[0] + 0.7152 * colour[1] + 0.0722 * colour[2]
    average = np.exp2(np.mean(np.log2(np.maximum(lum, 1e-8))))
    return float(np.clip(0.18 / max(average, 1e-8), 1e-4, 1e4))


def transfer(colour, scale):
    return np.log2(1.0 + np.maximum(colour, 0.0) * scale) / TRANSFER_SCALE


def inverse(values, scale):
    return (np.exp2(values * TRANSFER_SCALE) - 1.0) / scale


class Batches:
    def __init__(self, crops, size, rng):
        self.crops = crops
        self.size = size
        self.rng = rng

    def sample(self, count):
        inputs, targets = [], []
        for _ in range(count):
            levels, noisy, reference = self.crops[self.rng.integers(len(self.crops))]
            level = self.rng.integers(len(levels))
            h, w = reference.shape[1:]
            y = self.rng.integers(h - self.size + 1)
            x = self.rng.integers(w - self.size + 1)
            window = (slice(None), slice(y, y + self.size), slice(x, x + self.size))
            frame = noisy[level].astype(np.float32)[window]
            target = reference.astype(np.float32)[window]
            # Colour jitter applied alike to radiance and albedo; flips and transposes of the picture.
            gains = self.rng.uniform(0.6, 1.4, size=(3, 1, 1)).astype(np.float32)
            frame[0:3] *= gains
            frame[3:6] = np.clip(frame[3:6] * gains, 0.0, 1.0)
            target = target * gains
            scale = exposure(noisy[level].astype(np.float32)[0:3] * gains) * float(np.exp2(self.rng.uniform(-1.5, 1.5)))
            frame[0:3] = transfer(frame[0:3], scale)
            target = transfer(target, scale)
            stack = np.concatenate([frame, target], axis=0)
            if self.rng.random() < 0.5:
                stack = stack[:, :, ::-1]
            if self.rng.random() < 0.5:
                stack = stack[:, ::-1, :]
            if self.rng.random() < 0.5:
                stack = stack.transpose(0, 2, 1)
            inputs.append(np.ascontiguousarray(stack[:9]))
            targets.append(np.ascontiguousarray(stack[9:]))
        return torch.from_numpy(np.stack(inputs)), torch.from_numpy(np.stack(targets))


def loss_of(output, target):
    l1 = (output - target).abs().mean()
    dx = lambda t: t[..., :, 1:] - t[..., :, :-1]
    dy = lambda t: t[..., 1:, :] - t[..., :-1, :]
    gradient = (dx(output) - dx(target)).abs().mean() + (dy(output) - dy(target)).abs().mean()
    # Keeps each crop's mean brightness (in linear terms), which an L1 in log space alone would bias.
    lin_out = torch.exp2(output * TRANSFER_SCALE) - 1.0
    lin_ref = torch.exp2(target * TRANSFER_SCALE) - 1.0
    mean_out = lin_out.mean(dim=(1, 2, 3))
    mean_ref = lin_ref.mean(dim=(1, 2, 3))
    mean = ((mean_out - mean_ref).abs() / (mean_ref + 1e-3)).mean()
    # Relative squared error in linear terms, so small bright highlights count as much as the rest
    # (clamped: a firefly in a crop must not dominate a batch).
    relative = torch.clamp((lin_out - lin_ref) ** 2 / (lin_ref ** 2 + 0.01), max=4.0).mean()
    return l1 + 0.5 * gradient + 0.05 * mean + 0.02 * relative


def denoise(model, noisy):
    """noisy (9, H, W) linear; returns linear (3, H, W) as the runtime computes it."""
    scale = exposure(noisy[0:3])
    frame = noisy.copy()
    frame[0:3] = transfer(frame[0:3], scale)
    with torch.no_grad():
        out = model(torch.from_numpy(frame[None]))[0].numpy()
    return inverse(out, scale)


def rel_mse(image, reference):
    """Monte Carlo denoising's relative MSE: per-value squared error over squared reference + 0.01."""
    return float(np.mean((image - reference) ** 2 / (reference ** 2 + 0.01)))


def crop_rel_mse(image, reference):
    """Squared error over the crop's squared mean: what bright highlights dominate."""
    return float(np.mean((image - reference) ** 2) / max(float(np.mean(reference)) ** 2, 1e-12))


def luminance(colour):
    return 0.2126 * colour[0] + 0.7152 * colour[1] + 0.0722 * colour[2]


def worse_blocks(image, noisy, reference, block=16):
    """How many block x block squares are further from the reference in luminance than the input."""
    h, w = reference.shape[1:]
    ref = luminance(reference)
    err_out = (luminance(image) - ref) ** 2
    err_in = (luminance(noisy) - ref) ** 2
    count = 0
    for y in range(0, h - block + 1, block):
        for x in range(0, w - block + 1, block):
            window = (slice(y, y + block), slice(x, x + block))
            count += int(err_out[window].sum() > err_in[window].sum())
    return count, (h // block) * (w // block)


def evaluate(model, crops, levels_wanted=(16, 64)):
    """Per level over the held-out crops: the errors of noisy and denoised, the mean ratio, negative
    values and the 16 x 16 blocks the denoiser made worse."""
    model.eval()
    results = {}
    for spp in levels_wanted:
        noisy_err, denoised_err, mean_out, mean_noisy, negative = 0.0, 0.0, 0.0, 0.0, 0
        noisy_crop, denoised_crop = 0.0, 0.0
        worse, blocks = 0, 0
        for levels, noisy, reference in crops:
            index = int(np.where(levels == spp)[0][0])
            frame = noisy[index].astype(np.float32)
            ref = reference.astype(np.float32)
            out = denoise(model, frame)
            noisy_err += rel_mse(frame[0:3], ref)
            denoised_err += rel_mse(out, ref)
            noisy_crop += crop_rel_mse(frame[0:3], ref)
            denoised_crop += crop_rel_mse(out, ref)
            mean_out += float(out.mean())
            mean_noisy += float(frame[0:3].mean())
            negative += int((out < 0).sum())
            crop_worse, crop_blocks = worse_blocks(out, frame[0:3], ref)
            worse += crop_worse
            blocks += crop_blocks
        results[str(spp)] = {
            "noisy_rel_mse": noisy_err / len(crops),
            "denoised_rel_mse": denoised_err / len(crops),
            "noisy_crop_rel_mse": noisy_crop / len(crops),
            "denoised_crop_rel_mse": denoised_crop / len(crops),
            "mean_ratio": mean_out / max(mean_noisy, 1e-12),
            "negative_pixels": negative,
            "worse_blocks": worse,
            "blocks": blocks,
        }
    model.train()
    return results


def save_atomically(path, data):
    with open(path + ".partial", "wb") as handle:
        handle.write(data)
    os.replace(path + ".partial", path)


def passes_quality_check(metrics):
    """The held-out check: a fourfold cut of the 16-spp crop error, every mean within 1%, no negative
    value, and at 64 spp no 16 x 16 block worse than the input."""
    cut = metrics["16"]["noisy_crop_rel_mse"] / max(metrics["16"]["denoised_crop_rel_mse"], 1e-12)
    means = all(abs(level["mean_ratio"] - 1.0) <= 0.01 for level in metrics.values())
    negatives = sum(level["negative_pixels"] for level in metrics.values())
    return cut >= 4.0 and means and negatives == 0 and metrics["64"]["worse_blocks"] == 0


def export(module, channels, path, passed=False):
    module.eval()
    dummy = torch.zeros(1, channels, 64, 80)
    temporary = path + ".export"
    torch.onnx.export(module, dummy, temporary, input_names=["input"], output_names=["output"],
                      dynamic_axes={"input": {2: "H", 3: "W"}, "output": {2: "H", 3: "W"}}, opset_version=13)
    model = onnx.load(temporary)
    os.remove(temporary)
    # The exporter loses the output's fixed batch and channel sizes through the kernel slices; the
    # contract states them.
    dims = model.graph.output[0].type.tensor_type.shape.dim
    dims[0].dim_value = 1
    dims[1].dim_value = 3
    dims[2].dim_param = "H"
    dims[3].dim_param = "W"
    model.ir_version = 7
    # The denoise library runs a staged model only when it carries this mark.
    if passed:
        entry = model.metadata_props.add()
        entry.key, entry.value = "velmora.quality", "passed"
    onnx.checker.check_model(model)
    save_atomically(path, model.SerializeToString())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", required=True)
    parser.add_argument("--heldout", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--minutes", type=float, default=25.0, help="time budget when --steps is not given")
    parser.add_argument("--steps", type=int, default=0, help="train exactly this many steps (reproducible)")
    parser.add_argument("--seed", type=int, default=36)
    parser.add_argument("--batch", type=int, default=12)
    parser.add_argument("--crop", type=int, default=96)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--resume", help="weights (denoiser.pt) to continue from")
    parser.add_argument("--lr", type=float, default=2e-3)
    args = parser.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    try:
        crops = read_folder(args.data)
        read_folder(args.heldout)
    except CropError as error:
        raise SystemExit(f"train.py: {error}")
    if crops[0][2].shape[1] < args.crop:
        raise SystemExit(f"train.py: crops of {crops[0][2].shape[1]} pixels are smaller than --crop {args.crop}")
    print(f"{len(crops)} training crops", flush=True)

    # The renderer may still be adding crops: new ones join the training set as they appear.
    known = set(name for name in os.listdir(args.data) if name.endswith(".vdd"))

    def take_new_crops():
        fresh = sorted(set(name for name in os.listdir(args.data) if name.endswith(".vdd")) - known)
        for name in fresh:
            try:
                levels, noisy, reference = read_crop(os.path.join(args.data, name))
            except CropError as error:
                print(f"skipped: {error}", flush=True)
                continue
            if noisy.shape == crops[0][1].shape and np.array_equal(levels, crops[0][0]):
                crops.append((levels, noisy, reference))
            known.add(name)
        if fresh:
            print(f"{len(crops)} training crops", flush=True)

    model = UNet()
    if args.resume:
        # Layers of the same name and shape carry over (a changed head starts afresh).
        state = model.state_dict()
        saved = {k: v for k, v in torch.load(args.resume).items() if k in state and state[k].shape == v.shape}
        state.update(saved)
        model.load_state_dict(state)
        print(f"resumed {len(saved)} of {len(state)} tensors from {args.resume}", flush=True)
    optimiser = torch.optim.Adam(model.parameters(), lr=args.lr)
    batches = Batches(crops, args.crop, rng)
    start = time.time()
    budget = args.minutes * 60.0
    step = 0
    running = 0.0
    def done():
        return step >= args.steps if args.steps > 0 else time.time() - start >= budget

    while not done():
        fraction = step / args.steps if args.steps > 0 else (time.time() - start) / budget
        for group in optimiser.param_groups:
            group["lr"] = args.lr * (0.5 * (1 + np.cos(np.pi * min(fraction, 1.0)))) + 2e-5
        inputs, targets = batches.sample(args.batch)
        loss = loss_of(model(inputs), targets)
        optimiser.zero_grad()
        loss.backward()
        optimiser.step()
        running = 0.98 * running + 0.02 * float(loss) if step else float(loss)
        step += 1
        if step % 200 == 0:
            take_new_crops()
        if step % 100 == 0:
            print(f"step {step} loss {running:.5f} {time.time() - start:.0f} s", flush=True)
    seconds = time.time() - start

    # Read only now: held-out crops may have been rendered alongside the training.
    heldout = read_folder(args.heldout)
    metrics = evaluate(model, heldout)
    print(json.dumps(metrics, indent=1), flush=True)
    os.makedirs(args.out, exist_ok=True)
    torch.save(model.state_dict(), os.path.join(args.out, "denoiser.pt.partial"))
    os.replace(os.path.join(args.out, "denoiser.pt.partial"), os.path.join(args.out, "denoiser.pt"))
    passed = passes_quality_check(metrics)
    print("quality check " + ("passed" if passed else "failed: the models stay stand-ins"), flush=True)
    export(model, 9, os.path.join(args.out, "spatial.onnx"), passed)
    export(SpatialTemporal(model), 14, os.path.join(args.out, "temporal.onnx"), passed)
    levels, _, reference = crops[0]
    cut = metrics["16"]["noisy_crop_rel_mse"] / max(metrics["16"]["denoised_crop_rel_mse"], 1e-12)
    manifest = {
        "seed": args.seed,
        "data": {
            "recipe": "MakeDenoiserData crops: random scenes of generated shapes, rooms, procedural textures, "
                      "random materials, point/spot/rect lights and sky, random cameras; noisy colour, albedo "
                      "and normal at " + ", ".join(str(int(v)) for v in levels) + " spp, reference of another "
                      "seed at 1024 spp",
            "crops": len(crops),
            "crop_size": int(reference.shape[1]),
            "heldout": "interior and product shot, 12 crops each, same recipe",
            "heldout_crops": len(heldout),
        },
        "training": {"steps": step, "batch": args.batch, "crop": args.crop, "threads": args.threads,
                     "seconds": round(seconds), "learning_rate": args.lr,
                     "budget": f"{args.steps} steps" if args.steps > 0 else f"{args.minutes:g} minutes"},
        "network": {"widths": [16, 32, 48, 64], "kernel": "2 x 5x5",
                    "parameters": sum(p.numel() for p in model.parameters())},
        "heldout_metrics": metrics,
        "files": {"spatial.onnx": "input float (1, 9, H, W), output float (1, 3, H, W)",
                  "temporal.onnx": "input float (1, 14, H, W), output float (1, 3, H, W)"},
        "quality_check": {
            "result": "passed" if passed else "failed",
            "held-out 16-spp crop error cut": round(cut, 3),
            "needed": 4.0,
            "held-out 64-spp 16x16 blocks worse than the input": metrics["64"]["worse_blocks"],
            "consequence": "ONNX metadata velmora.quality=passed" if passed else
                           "no 'velmora.quality' mark in the ONNX files; the asset table keeps bStandIn true",
        },
    }
    save_atomically(os.path.join(args.out, "manifest.json"), json.dumps(manifest, indent=2).encode())


if __name__ == "__main__":
    main()
