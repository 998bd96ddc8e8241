"""The denoiser network: a small kernel-predicting U-Net over colour, albedo and normal, and its
spatial-temporal wrapper.

The colour channels arrive in the runtime's transfer space, log2(1 + exposure * radiance) / 16 with the
exposure that brings the image's log-average luminance to middle grey; the network predicts filter
weights applied to the linear colour, and its output is in the transfer space again and never
negative, so the inverse transfer never yields negative radiance.
"""
import torch
import torch.nn as nn
import torch.nn.functional as F

TRANSFER_SCALE = 16.0
LN2 = 0.6931471805599453  # exp2 and log2 written with exp and log, which ONNX opset 13 has


KERNEL = 5


def _one_hot_taps():
    taps = torch.zeros(KERNEL * KERNEL, 1, KERNEL, KERNEL)
    for k in range(KERNEL * KERNEL):
        taps[k, 0, k // KERNEL, k % KERNEL] = 1.0
    return taps.repeat(3, 1, 1, 1)


ONE_HOT_TAPS = _one_hot_taps()


def apply_kernel(image, weights):
    """Per-pixel weighted sum of each pixel's KERNEL x KERNEL neighbourhood (edges repeated).

    The neighbourhood is gathered by one grouped convolution with one-hot taps, which runs as a single
    fast convolution instead of one slice per tap.
    """
    n, c, h, w = image.shape
    r = KERNEL // 2
    padded = F.pad(image, (r, r, r, r), mode="replicate")
    patches = F.conv2d(padded, ONE_HOT_TAPS, groups=3).reshape(n, c, KERNEL * KERNEL, h, w)
    return (patches * weights.unsqueeze(1)).sum(dim=2)


def normalised(logits):
    """A softmax over the channel axis written out: ONNX Runtime's channel-axis softmax is very slow."""
    weights = torch.exp(logits - logits.amax(dim=1, keepdim=True))
    return weights / weights.sum(dim=1, keepdim=True)


def conv(cin, cout):
    return nn.Conv2d(cin, cout, 3, padding=1)


class UNet(nn.Module):
    def __init__(self, widths=(16, 32, 48, 64)):
        super().__init__()
        w0, w1, w2, w3 = widths
        self.enc0 = conv(9, w0)
        self.enc1 = nn.ModuleList([conv(w0, w1), conv(w1, w1)])
        self.enc2 = nn.ModuleList([conv(w1, w2), conv(w2, w2)])
        self.enc3 = nn.ModuleList([conv(w2, w3), conv(w3, w3)])
        self.dec2 = nn.ModuleList([conv(w3 + w2, w2), conv(w2, w2)])
        self.dec1 = conv(w2 + w1, w1)
        self.dec0 = conv(w1 + w0, w0)
        # Two rounds of a predicted 5 x 5 kernel over the linear colour: the result is a convex
        # combination of input pixels (never negative, no colour shift), with a 9 x 9 reach.
        self.kernel1 = conv(w0, KERNEL * KERNEL)
        self.kernel2 = conv(w0, KERNEL * KERNEL)

    @staticmethod
    def _pair(layers, x):
        for layer in layers:
            x = F.relu(layer(x))
        return x

    @staticmethod
    def _up(x, like):
        # Sizes follow the skip connection, so any H and W work (pooling rounds up).
        return F.interpolate(x, size=like.shape[-2:], mode="nearest")

    def forward(self, x):
        colour = x[:, 0:3] * TRANSFER_SCALE
        guides = x[:, 3:9]
        h = torch.cat([colour, guides], dim=1)
        e0 = F.relu(self.enc0(h))
        e1 = self._pair(self.enc1, F.max_pool2d(e0, 2, ceil_mode=True))
        e2 = self._pair(self.enc2, F.max_pool2d(e1, 2, ceil_mode=True))
        e3 = self._pair(self.enc3, F.max_pool2d(e2, 2, ceil_mode=True))
        d2 = self._pair(self.dec2, torch.cat([self._up(e3, e2), e2], dim=1))
        d1 = F.relu(self.dec1(torch.cat([self._up(d2, e1), e1], dim=1)))
        d0 = F.relu(self.dec0(torch.cat([self._up(d1, e0), e0], dim=1)))
        linear = torch.exp(colour * LN2) - 1.0
        linear = apply_kernel(linear, normalised(self.kernel1(d0)))
        linear = apply_kernel(linear, normalised(self.kernel2(d0)))
        return torch.log(1.0 + F.relu(linear)) / (LN2 * TRANSFER_SCALE)


class SpatialTemporal(nn.Module):
    """The spatial network on the first 9 channels, blended with the previous output where one exists.

    The previous output (channels 9-11, transfer space, zeros without a history) is clamped to a band
    around the new result before the blend, so a moved camera cannot drag old pixels along (the flow
    channels 12-13 are not used by this fixed blend).
    """

    def __init__(self, spatial, weight=0.25, band=0.01):
        super().__init__()
        self.spatial = spatial
        self.weight = weight
        self.band = band

    def forward(self, x):
        current = self.spatial(x[:, 0:9])
        previous = x[:, 9:12]
        present = (previous.sum(dim=1, keepdim=True) > 0).float()
        clamped = torch.minimum(torch.maximum(previous, current - self.band), current + self.band)
        return current + self.weight * present * (clamped - current)
