"""Reads the crop files MakeDenoiserData writes (layout in its header comment)."""
import os

import numpy as np

MAGIC = 0x31444456


class CropError(ValueError):
    pass


def read_crop(path):
    """Returns (levels, noisy, reference): levels the sample counts, noisy (L, 9, H, W), reference (3, H, W)."""
    with open(path, "rb") as handle:
        data = handle.read()
    if len(data) < 16:
        raise CropError(f"{path}: too short for a crop header")
    magic, width, height, count = np.frombuffer(data[:16], dtype=np.int32)
    if magic != MAGIC or not (0 < count <= 16) or not (16 <= width <= 4096) or not (16 <= height <= 4096):
        raise CropError(f"{path}: not a denoiser crop file")
    header = 16 + 4 * (count + 1)
    expected = header + 2 * (count * 9 + 3) * width * height
    if len(data) != expected:
        raise CropError(f"{path}: {len(data)} bytes, expected {expected} for {count} levels of {width} x {height}")
    levels = np.frombuffer(data[16:header - 4], dtype=np.int32).copy()
    planes = np.frombuffer(data[header:], dtype=np.float16).reshape(count * 9 + 3, height, width)
    noisy = planes[: count * 9].reshape(count, 9, height, width)
    return levels, noisy, planes[count * 9:]


def read_folder(folder, pattern=".vdd"):
    """Every crop of a folder, all of one size; a clear error for a missing folder or mixed crops."""
    if not os.path.isdir(folder):
        raise CropError(f"{folder}: no such data folder (run ./run models denoiser to render it)")
    names = sorted(name for name in os.listdir(folder) if name.endswith(pattern))
    if not names:
        raise CropError(f"{folder}: holds no {pattern} crops")
    crops = []
    for name in names:
        levels, noisy, reference = read_crop(os.path.join(folder, name))
        if crops and (noisy.shape != crops[0][1].shape or not np.array_equal(levels, crops[0][0])):
            raise CropError(f"{name}: shape {noisy.shape} or levels {levels} differ from the first crop's")
        crops.append((levels, noisy, reference))
    return crops
