#!/usr/bin/python3
"""Writes the still upscaler's stand-in models: no trained network ships, so each one repeats every
input pixel scale x scale times (ONNX Resize, nearest, floor, asymmetric), with the fixed contract shapes.

--out DIR        DIR/model_x2.onnx  input (1, 3, 512, 512) -> output (1, 3, 1024, 1024)
                 DIR/model_x4.onnx  input (1, 3, 256, 256) -> output (1, 3, 1024, 1024)
--test-out DIR   models that break the contract, for the refusal tests:
                 DIR/dynamic_x2.onnx  the 2x model with input (1, 3, H, W)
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
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "wb") as handle:
        handle.write(model.SerializeToString())
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out")
    parser.add_argument("--test-out")
    args = parser.parse_args()
    if args.out:
        write(repeat_model("model_x2", 512, 2), os.path.join(args.out, "model_x2.onnx"))
        write(repeat_model("model_x4", 256, 4), os.path.join(args.out, "model_x4.onnx"))
    if args.test_out:
        write(repeat_model("dynamic_x2", 512, 2, [1, 3, "H", "W"]), os.path.join(args.test_out, "dynamic_x2.onnx"))


if __name__ == "__main__":
    main()
