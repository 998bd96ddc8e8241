#!/usr/bin/python3
"""Writes the map-library test models and, on request, a complete data folder.

--models DIR        one ONNX file per model variant (good and contract breakers)
--library-dir DIR   DIR/meta.json and DIR/data/ (g.onnx, config.json, version.json,
                    calibration.json, design_thresholds.json) with matching digests
--model KIND        (with --library-dir) trained: the committed network of Tools/Models/maps
                    (--trained-model FILE), which the staged library ships; pointwise: the 1x1
                    stand-in; conv3: a three-layer 3x3 convolution stand-in for the benchmark
--trained-model F   the trained g.onnx; with --models it is also copied as g_trained.onnx beside
                    a truncated copy (g_trained_truncated.onnx) and a file that is not ONNX
                    (g_not_onnx.onnx), for the refusal tests
The pointwise model is a 1x1 convolution, so the shifted passes of the pipeline all predict the
same value for a pixel and the result can be checked exactly.
"""
import argparse
import hashlib
import json
import math
import os

import onnx
from onnx import TensorProto, helper

# maps = W * image + B per pixel; rows are normal x, y, z, roughness, height.
WEIGHTS = [
    [0.5, 0.0, 0.0],
    [0.0, 0.5, 0.0],
    [0.0, 0.0, 0.1],
    [0.0, 0.0, 0.4],
    [1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0],
]
BIAS = [0.0, 0.0, 0.8, 0.5, 0.0]


def build_model(planes=5, category=True, multiple="32", extra_input=False,
                output_type=TensorProto.FLOAT, nan_output=False, output_name="maps"):
    weights = [row for row in WEIGHTS[:planes]] + [[0.0, 0.0, 0.0]] * max(0, planes - 5)
    bias = BIAS[:planes] + [0.0] * max(0, planes - 5)
    if nan_output:
        bias = list(bias)
        bias[3] = math.nan
    inits = [
        helper.make_tensor("W", TensorProto.FLOAT, [planes, 3, 1, 1], [v for r in weights for v in r]),
        helper.make_tensor("B", TensorProto.FLOAT, [planes], bias),
    ]
    nodes = [helper.make_node("Conv", ["image", "W", "B"], ["conv"])]
    inputs = [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, "H", "W"])]
    last = "conv"
    if category:
        # The category takes part in the graph (times zero) so the input is really consumed.
        inputs.append(helper.make_tensor_value_info("category", TensorProto.INT64, [1]))
        inits.append(helper.make_tensor("zero", TensorProto.FLOAT, [1], [0.0]))
        nodes += [
            helper.make_node("Cast", ["category"], ["category_f"], to=TensorProto.FLOAT),
            helper.make_node("Mul", ["category_f", "zero"], ["category_0"]),
            helper.make_node("Add", [last, "category_0"], ["with_category"]),
        ]
        last = "with_category"
    if extra_input:
        inputs.append(helper.make_tensor_value_info("mask", TensorProto.FLOAT, [1]))
        nodes.append(helper.make_node("Add", [last, "mask"], ["with_mask"]))
        last = "with_mask"
    if output_type != TensorProto.FLOAT:
        nodes.append(helper.make_node("Cast", [last], ["cast_out"], to=output_type))
        last = "cast_out"
    nodes.append(helper.make_node("Identity", [last], [output_name]))
    outputs = [helper.make_tensor_value_info(output_name, output_type, [1, planes, "H", "W"])]
    graph = helper.make_graph(nodes, "pointwise_maps", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    if multiple is not None:
        helper.set_model_props(model, {"multiple": multiple})
    onnx.checker.check_model(model)
    return model.SerializeToString()


def build_conv3_model(width=32, seed=7):
    """image -> 3x3 conv (width) -> relu -> 3x3 conv (width) -> relu -> 3x3 conv (5) -> maps."""
    import random
    rng = random.Random(seed)
    def weights(name, out_ch, in_ch):
        scale = 1.0 / math.sqrt(in_ch * 9)
        values = [rng.uniform(-scale, scale) for _ in range(out_ch * in_ch * 9)]
        return helper.make_tensor(name, TensorProto.FLOAT, [out_ch, in_ch, 3, 3], values)
    inits = [weights("W1", width, 3), weights("W2", width, width), weights("W3", 5, width),
             helper.make_tensor("B3", TensorProto.FLOAT, [5], [0.0, 0.0, 1.0, 0.5, 0.0])]
    pads = [1, 1, 1, 1]
    nodes = [
        helper.make_node("Conv", ["image", "W1"], ["c1"], pads=pads),
        helper.make_node("Relu", ["c1"], ["r1"]),
        helper.make_node("Conv", ["r1", "W2"], ["c2"], pads=pads),
        helper.make_node("Relu", ["c2"], ["r2"]),
        helper.make_node("Conv", ["r2", "W3", "B3"], ["maps"], pads=pads),
    ]
    inputs = [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, "H", "W"])]
    outputs = [helper.make_tensor_value_info("maps", TensorProto.FLOAT, [1, 5, "H", "W"])]
    model = helper.make_model(helper.make_graph(nodes, "conv3_maps", inputs, outputs, inits),
                              opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    helper.set_model_props(model, {"multiple": "32"})
    onnx.checker.check_model(model)
    return model.SerializeToString()


VARIANTS = {
    "good": {},
    "no_category": {"category": False},
    "no_metadata": {"multiple": None},
    "multiple_16": {"multiple": "16"},
    "multiple_032": {"multiple": "032"},
    "extra_input": {"extra_input": True},
    "float16_output": {"output_type": TensorProto.FLOAT16},
    "four_planes": {"planes": 4},
    "nan_output": {"nan_output": True},
    "misnamed_output": {"output_name": "out"},
}


def write_atomic(path, data):
    tmp = path + ".tmp-%d" % os.getpid()
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def read_trained(path):
    if not path:
        raise SystemExit("make_orvantis_fixtures: --trained-model is required for the trained model")
    with open(path, "rb") as f:
        data = f.read()
    # A Git LFS pointer or a cut file would stage a library that refuses every call.
    if len(data) < 1024 or not data.startswith(b"\x08"):
        raise SystemExit("make_orvantis_fixtures: %s is not an ONNX model (%d bytes)" % (path, len(data)))
    return data


def write_models(folder, trained_path=None):
    os.makedirs(folder, exist_ok=True)
    for name, args in VARIANTS.items():
        write_atomic(os.path.join(folder, "g_%s.onnx" % name), build_model(**args))
    if trained_path:
        trained = read_trained(trained_path)
        write_atomic(os.path.join(folder, "g_trained.onnx"), trained)
        write_atomic(os.path.join(folder, "g_trained_truncated.onnx"), trained[:len(trained) // 2])
        write_atomic(os.path.join(folder, "g_not_onnx.onnx"), b"This file is a text note, not a model.\n")


def model_version(model_kind, model):
    if model_kind == "trained":
        return "maps-trained-" + hashlib.sha256(model).hexdigest()[:12]
    return "%s-demo-1" % model_kind


def write_library_dir(folder, ort_path, opencv_path, model_kind="pointwise", trained_path=None):
    data = os.path.join(folder, "data")
    os.makedirs(data, exist_ok=True)
    if model_kind == "trained":
        model = read_trained(trained_path)
        # The trained network predicts the maps' own detail; gains would only exaggerate it.
        calibration = json.dumps({"enabled": [], "global": {"g_n": 1.0, "g_h": 1.0}}, indent=2).encode()
    else:
        model = build_conv3_model() if model_kind == "conv3" else build_model()
        calibration = json.dumps({"enabled": ["g_n", "g_h"], "global": {"g_n": 1.25, "g_h": 1.5}}, indent=2).encode()
    thresholds = json.dumps({"c_star": 12.0, "m_star": 200.0}, indent=2).encode()
    sha = lambda b: hashlib.sha256(b).hexdigest()
    files = {
        "g.onnx": model,
        "calibration.json": calibration,
        "design_thresholds.json": thresholds,
        "config.json": json.dumps({"threads": 8, "ort_dll_path": ort_path, "opencv_dll_path": opencv_path,
                                   "normal": "DX", "height_bits": 16}, indent=2).encode(),
        "version.json": json.dumps({"model_version": model_version(model_kind, model), "g_onnx_sha256": sha(model),
                                    "calibration_sha256": sha(calibration)}, indent=2).encode(),
    }
    for name, content in files.items():
        write_atomic(os.path.join(data, name), content)
    meta = {"files": {"data/calibration.json": {"sha256": sha(calibration)},
                      "data/design_thresholds.json": {"sha256": sha(thresholds)}}}
    write_atomic(os.path.join(folder, "meta.json"), json.dumps(meta, indent=2).encode())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--models")
    parser.add_argument("--library-dir")
    parser.add_argument("--ort", default="")
    parser.add_argument("--opencv", default="")
    parser.add_argument("--model", choices=["trained", "pointwise", "conv3"], default="pointwise")
    parser.add_argument("--trained-model")
    args = parser.parse_args()
    if args.models:
        write_models(args.models, args.trained_model)
    if args.library_dir:
        write_library_dir(args.library_dir, args.ort, args.opencv, args.model, args.trained_model)


if __name__ == "__main__":
    main()
