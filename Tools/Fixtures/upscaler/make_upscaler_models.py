#!/usr/bin/python3
"""Writes the still upscaler's test models. The shipped models are the trained ones of
Tools/Models/upscaler; these exist for the tests of the tiling and of the refusals.

--test-out DIR   DIR/repeat_x2.onnx   repeats every input pixel 2 x 2 times (ONNX Resize, nearest,
                                      floor, asymmetric): input (1, 3, 512, 512) -> (1, 3, 1024, 1024),
                                      so the tiled result can be checked exactly
                 DIR/repeat_x4.onnx   the same at 4x: input (1, 3, 256, 256) -> (1, 3, 1024, 1024)
                 DIR/dynamic_x2.onnx  the 2x repeat model with input (1, 3, H, W), which breaks the contract
--trained DIR    with --test-out: DIR/model_x2.onnx and DIR/model_x4.onnx are the trained models; the
                 first half of each is written as DIR2/model_x2_truncated.onnx and
                 DIR2/model_x4_truncated.onnx, and DIR2/not_onnx.onnx is a text file
Each file is written under a temporary name and moved into place when complete.
"""
import argparse
import os

import onnx
from onnx import TensorProto, helper


def repeat_model(name, tile, scale, input_dims=None):
    out = tile * scale
    dims = input_dims if input_dims is not None else [1, 3, tile, tile]
    inputs = [helper.make_tensor_value_info("input", TensorProto.FLOAT, dims)]
    outputs = [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, out, out])]
    nodes = [
        helper.make_node("Resize", ["input", "", "scales"], ["output"], mode="nearest",
                         coordinate_transformation_mode="asymmetric", nearest_mode="floor"),
    ]
    inits = [helper.make_tensor("scales", TensorProto.FLOAT, [4], [1.0, 1.0, float(scale), float(scale)])]
    graph = helper.make_graph(nodes, name, inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    return model


def write(model, path):
    write_bytes(model.SerializeToString(), path)


def write_bytes(data, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "wb") as handle:
        handle.write(data)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--test-out", required=True)
    parser.add_argument("--trained")
    args = parser.parse_args()
    write(repeat_model("repeat_x2", 512, 2), os.path.join(args.test_out, "repeat_x2.onnx"))
    write(repeat_model("repeat_x4", 256, 4), os.path.join(args.test_out, "repeat_x4.onnx"))
    write(repeat_model("dynamic_x2", 512, 2, [1, 3, "H", "W"]), os.path.join(args.test_out, "dynamic_x2.onnx"))
    if args.trained:
        for scale in (2, 4):
            with open(os.path.join(args.trained, "model_x%d.onnx" % scale), "rb") as handle:
                data = handle.read()
            if len(data) < 1024:
                raise SystemExit("make_upscaler_models: model_x%d.onnx in %s is not a model" % (scale, args.trained))
            write_bytes(data[:len(data) // 2], os.path.join(args.test_out, "model_x%d_truncated.onnx" % scale))
        write_bytes(b"This file is a text note, not a model.\n", os.path.join(args.test_out, "not_onnx.onnx"))


if __name__ == "__main__":
    main()
