"""The denoiser network: a small U-Net over colour, albedo and normal that predicts filter kernels at three
scales, and its spatial-temporal wrapper.

The colour channels arrive in the runtime's transfer space, log2(1 + exposure * radiance) / 16 with the
exposure that brings the image's log-average luminance to middle grey. The network predicts per-pixel
filter weights at half and quarter resolution, blends the quarter result into the half one, and at full
resolution blends the upsampled half result into each input pixel, all with predicted weights (the full
resolution carries only the cheap work, which decides a large frame's time). The filters run on the linear colour and, alike, on the linear colour divided by
the albedo (which keeps textures sharp); a predicted weight per pixel mixes the two results, the second
multiplied by the albedo again. Every step is a non-negative combination with the same weights for the
three channels, so the result is never negative; it is returned in the transfer space again.
"""
import torch
import torch.nn as nn
import torch.nn.functional as F

TRANSFER_SCALE = 16.0
LN2 = 0.6931471805599453  # exp2 and log2 written with exp and log, which ONNX opset 13 has
# Added to the albedo before dividing by it, so black surfaces and the sky (albedo 0) stay finite.
ALBEDO_OFFSET = 0.05
# Kernel logits are squashed into +-LOGIT_RANGE so their exponentials cannot overflow without a softmax
# (whose channel-axis form runs very slowly on the CPU).
LOGIT_RANGE = 8.0
WIDTHS = (12, 24, 32, 48)
KERNEL = 5


def _one_hot_taps(size, channels):
    taps = torch.zeros(size * size, 1, size, size)
    for k in range(size * size):
        taps[k, 0, k // size, k % size] = 1.0
    return taps.repeat(channels, 1, 1, 1)


# Built once: the exporter needs the taps as constants.
TAPS = {KERNEL: _one_hot_taps(KERNEL, 6)}


def _weights(logits):
    return torch.exp(LOGIT_RANGE * torch.tanh(logits / LOGIT_RANGE))


def apply_kernel(image, logits, size):
    """Per-pixel weighted mean of each pixel's size x size neighbourhood (edges repeated).

    Training sums one shifted slice per tap, which is fast to differentiate; the exported graph gathers
    the neighbourhoods with one grouped convolution of one-hot taps instead, which ONNX Runtime runs in
    parallel. Both compute the same sums.
    """
    n, c, h, w = image.shape
    r = size // 2
    weights = _weights(logits)
    padded = F.pad(image, (r, r, r, r), mode="replicate")
    if torch.onnx.is_in_onnx_export():
        patches = F.conv2d(padded, TAPS[size], groups=c).reshape(n, c, size * size, h, w)
        total = (patches * weights.unsqueeze(1)).sum(dim=2)
    else:
        total = None
        for k in range(size * size):
            dy, dx = divmod(k, size)
            term = padded[:, :, dy:dy + h, dx:dx + w] * weights[:, k:k + 1]
            total = term if total is None else total + term
    return total / weights.sum(dim=1, keepdim=True)


def conv(cin, cout):
    return nn.Conv2d(cin, cout, 3, padding=1)


def _down(x):
    return F.avg_pool2d(x, 2, ceil_mode=True)


def _up(x, like, mode="nearest"):
    # Sizes follow the finer level, so any H and W work (pooling rounds up).
    if mode == "nearest":
        return F.interpolate(x, size=like.shape[-2:], mode="nearest")
    return F.interpolate(x, size=like.shape[-2:], mode="bilinear", align_corners=False)


class UNet(nn.Module):
    def __init__(self, widths=WIDTHS):
        super().__init__()
        w0, w1, w2, w3 = widths
        self.widths = tuple(widths)
        self.enc0 = conv(9, w0)
        self.enc1 = nn.ModuleList([conv(w0, w1), conv(w1, w1)])
        self.enc2 = nn.ModuleList([conv(w1, w2), conv(w2, w2)])
        self.enc3 = nn.ModuleList([conv(w2, w3), conv(w3, w3)])
        self.dec2 = nn.ModuleList([conv(w3 + w2, w2), conv(w2, w2)])
        self.dec1 = conv(w2 + w1, w1)
        # Full resolution: the skip features plus the half-resolution decoder's, added after a 1 x 1
        # projection instead of concatenated (no wide full-resolution tensor).
        self.dec0 = conv(w0, w0)
        self.lift0 = nn.Conv2d(w1, w0, 1)
        # Kernel logits at the two coarse scales (at half resolution with the weight of the quarter
        # result), and at full resolution the weight of the filtered result and of the albedo-divided one.
        self.head2 = conv(w2, KERNEL * KERNEL)
        self.head1 = conv(w1, KERNEL * KERNEL + 1)
        self.head0 = conv(w0, 2)

    @staticmethod
    def _pair(layers, x):
        for layer in layers:
            x = F.relu(layer(x))
        return x

    def forward(self, x):
        colour = x[:, 0:3] * TRANSFER_SCALE
        albedo = x[:, 3:6]
        h = torch.cat([colour, x[:, 3:9]], dim=1)
        e0 = F.relu(self.enc0(h))
        e1 = self._pair(self.enc1, F.max_pool2d(e0, 2, ceil_mode=True))
        e2 = self._pair(self.enc2, F.max_pool2d(e1, 2, ceil_mode=True))
        e3 = self._pair(self.enc3, F.max_pool2d(e2, 2, ceil_mode=True))
        d2 = self._pair(self.dec2, torch.cat([_up(e3, e2), e2], dim=1))
        d1 = F.relu(self.dec1(torch.cat([_up(d2, e1), e1], dim=1)))
        d0 = F.relu(self.dec0(e0) + _up(self.lift0(d1), e0))

        linear = torch.exp(colour * LN2) - 1.0
        divisor = F.relu(albedo) + ALBEDO_OFFSET
        # The plain colour and the colour over its albedo go through the same filters side by side.
        linear = torch.cat([linear, linear / divisor], dim=1)
        half = _down(linear)
        quarter = _down(half)
        k2 = self.head2(d2)
        k1 = self.head1(d1)
        k0 = self.head0(d0)
        n1 = KERNEL * KERNEL
        c2 = apply_kernel(quarter, k2, KERNEL)
        c1 = apply_kernel(half, k1[:, 0:n1], KERNEL)
        a1 = torch.sigmoid(k1[:, n1:n1 + 1])
        c1 = c1 + a1 * (_up(c2, c1, "bilinear") - c1)
        a0 = torch.sigmoid(k0[:, 0:1])
        c0 = linear + a0 * (_up(c1, linear, "bilinear") - linear)
        textured = torch.sigmoid(k0[:, 1:2])
        plain = c0[:, 0:3]
        c0 = plain + textured * (c0[:, 3:6] * divisor - plain)
        return torch.log(1.0 + F.relu(c0)) / (LN2 * TRANSFER_SCALE)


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
