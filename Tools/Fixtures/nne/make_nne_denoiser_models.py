#!/usr/bin/python3
"""Writes the neural denoiser's small stand-in models, float32 NCHW with dynamic H and W, for the tests
that need a model with a known formula or an odd one. The plugin's own denoiser is the trained model
under Tools/Models/denoiser/models, staged beside these.

--out DIR   DIR/standin_spatial.onnx, standin_temporal.onnx, identity.onnx, failing.onnx

standin_spatial   input (1, 9, H, W): colour, albedo, normal
                  output = 0.75 * box3x3(colour, edge-clamped) + 0.125 * albedo + 0.125 * normal
standin_temporal  input (1, 14, H, W): the spatial inputs, previous output (3), flow (2, unused)
                  output = 0.5 * spatial + 0.5 * previous
identity          input (1, 9, H, W); output = colour
failing           input (1, 9, H, W); output = colour reshaped to (1, 3, 64, 64): other sizes fail at run time
Each file is written under a temporary name and moved into place when complete.
"""
import argparse
import os

import onnx
from onnx import TensorProto, helper


def const(name, dims, values, kind=TensorProto.FLOAT):
    return helper.make_tensor(name, kind, dims, values)


def split(inputs, sizes, outputs):
    return (helper.make_node("Split", [inputs, "split_sizes"], outputs, axis=1),
            const("split_sizes", [len(sizes)], sizes, TensorProto.INT64))


def spatial_nodes(colour, albedo, normal, out):
    nodes = [
        helper.make_node("Pad", [colour, "pads"], ["padded"], mode="edge"),
        helper.make_node("AveragePool", ["padded"], ["box"], kernel_shape=[3, 3], strides=[1, 1]),
        helper.make_node("Mul", ["box", "w_colour"], ["box_w"]),
        helper.make_node("Mul", [albedo, "w_aux"], ["albedo_w"]),
        helper.make_node("Mul", [normal, "w_aux"], ["normal_w"]),
        helper.make_node("Add", ["box_w", "albedo_w"], ["sum1"]),
        helper.make_node("Add", ["sum1", "normal_w"], [out]),
    ]
    inits = [
        const("pads", [8], [0, 0, 1, 1, 0, 0, 1, 1], TensorProto.INT64),
        const("w_colour", [1], [0.75]),
        const("w_aux", [1], [0.125]),
    ]
    return nodes, inits


def model(name, channels, nodes, inits):
    inputs = [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, channels, "H", "W"])]
    outputs = [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, "H", "W"])]
    if name == "failing":
        outputs = [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, 64, 64])]
    graph = helper.make_graph(nodes, name, inputs, outputs, inits)
    result = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    result.ir_version = 7
    onnx.checker.check_model(result)
    return result


def spatial():
    node, sizes = split("input", [3, 3, 3], ["colour", "albedo", "normal"])
    nodes, inits = spatial_nodes("colour", "albedo", "normal", "output")
    return model("spatial", 9, [node] + nodes, [sizes] + inits)


def temporal():
    node, sizes = split("input", [3, 3, 3, 3, 2], ["colour", "albedo", "normal", "previous", "flow"])
    nodes, inits = spatial_nodes("colour", "albedo", "normal", "spatial")
    nodes += [
        helper.make_node("Add", ["spatial", "previous"], ["blend"]),
        helper.make_node("Mul", ["blend", "half"], ["output"]),
    ]
    inits.append(const("half", [1], [0.5]))
    return model("temporal", 14, [node] + nodes, [sizes] + inits)


def identity():
    node, sizes = split("input", [3, 6], ["colour", "rest"])
    return model("identity", 9, [node, helper.make_node("Identity", ["colour"], ["output"])], [sizes])


def failing():
    node, sizes = split("input", [3, 6], ["colour", "rest"])
    reshape = helper.make_node("Reshape", ["colour", "fixed_shape"], ["output"])
    return model("failing", 9, [node, reshape], [sizes, const("fixed_shape", [4], [1, 3, 64, 64], TensorProto.INT64)])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name, build in (("standin_spatial", spatial), ("standin_temporal", temporal), ("identity", identity),
                        ("failing", failing)):
        path = os.path.join(args.out, name + ".onnx")
        with open(path + ".partial", "wb") as handle:
            handle.write(build().SerializeToString())
        os.replace(path + ".partial", path)


if __name__ == "__main__":
    main()
