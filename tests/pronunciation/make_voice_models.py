#!/usr/bin/python3
"""Writes the small speech models that the built-in voice's tests run.

They have the shipped model's six inputs and two outputs and nothing of its
working: "durations" is a per-id table gathered over "tokens", and "audio" is
a sine of (the sum of the durations x 240) samples at 24000 Hz whose frequency
is 220 Hz for voice 0 and 330 Hz for voice 1, and whose amplitude is 0.5, or
1.5 when any stress id is 2. The variants each break one thing the runner or
the binding must notice.

Run with Debian's python3-onnx and python3-numpy; the output is committed, so
the build needs neither:
    /usr/bin/python3 tests/pronunciation/make_voice_models.py tests/fixtures/pronunciation/voicemodels
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8
TABLE = 256


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name + "_value"))


def model(name, durations_type=TensorProto.INT64, with_durations=True, tokens_name="tokens",
          table=None, audio_scale=None):
    if table is None:
        # 1 to 4 frames per id: a sentence of a few dozen ids gives a few
        # thousand samples.
        table = np.array([1 + i % 4 for i in range(TABLE)], dtype=np.int64)
    nodes = [
        const("table", table),
        const("samples_per_frame", np.array(240, dtype=np.int64)),
        const("zero", np.array(0, dtype=np.int64)),
        const("one", np.array(1, dtype=np.int64)),
        const("two", np.array(2, dtype=np.int64)),
        const("rate", np.array(24000.0, dtype=np.float32)),
        const("two_pi", np.array(2.0 * np.pi, dtype=np.float32)),
        const("base_hz", np.array(220.0, dtype=np.float32)),
        const("step_hz", np.array(110.0, dtype=np.float32)),
        const("quiet", np.array(0.5, dtype=np.float32)),
        helper.make_node("Gather", ["table", tokens_name], ["frames"], axis=0),
        helper.make_node("ReduceSum", ["frames"], ["frame_total"], keepdims=0),
        helper.make_node("Mul", ["frame_total", "samples_per_frame"], ["sample_total"]),
        helper.make_node("Range", ["zero", "sample_total", "one"], ["index"]),
        helper.make_node("Cast", ["index"], ["index_f"], to=TensorProto.FLOAT),
        # frequency = (220 + 110 * voice + pitch_shift) * pitch_range
        helper.make_node("Cast", ["voice"], ["voice_f"], to=TensorProto.FLOAT),
        helper.make_node("ReduceSum", ["voice_f"], ["voice_s"], keepdims=0),
        helper.make_node("Mul", ["voice_s", "step_hz"], ["voice_hz"]),
        helper.make_node("Add", ["base_hz", "voice_hz"], ["hz0"]),
        helper.make_node("ReduceSum", ["pitch_shift"], ["shift_s"], keepdims=0),
        helper.make_node("Add", ["hz0", "shift_s"], ["hz1"]),
        helper.make_node("ReduceSum", ["pitch_range"], ["range_s"], keepdims=0),
        helper.make_node("Mul", ["hz1", "range_s"], ["hz"]),
        helper.make_node("Mul", ["two_pi", "hz"], ["omega"]),
        helper.make_node("Div", ["omega", "rate"], ["step"]),
        helper.make_node("Mul", ["index_f", "step"], ["phase"]),
        helper.make_node("Sin", ["phase"], ["wave"]),
        # amplitude = (0.5 + [any stress id is 2]) * speed
        helper.make_node("Equal", ["stress", "two"], ["is_secondary"]),
        helper.make_node("Cast", ["is_secondary"], ["is_secondary_f"], to=TensorProto.FLOAT),
        helper.make_node("ReduceMax", ["is_secondary_f"], ["loud"], keepdims=0),
        helper.make_node("Add", ["quiet", "loud"], ["amp0"]),
        helper.make_node("ReduceSum", ["speed"], ["speed_s"], keepdims=0),
        helper.make_node("Mul", ["amp0", "speed_s"], ["amp"]),
        helper.make_node("Mul", ["wave", "amp"], ["audio_raw" if audio_scale is not None else "audio"]),
    ]
    if audio_scale is not None:
        nodes.append(const("audio_scale", np.array(audio_scale, dtype=np.float32)))
        nodes.append(helper.make_node("Mul", ["audio_raw", "audio_scale"], ["audio"]))
    outputs = [helper.make_tensor_value_info("audio", TensorProto.FLOAT, ["samples"])]
    if with_durations:
        if durations_type == TensorProto.INT64:
            nodes.append(helper.make_node("Identity", ["frames"], ["durations"]))
        else:
            nodes.append(helper.make_node("Cast", ["frames"], ["durations"], to=durations_type))
        outputs.append(helper.make_tensor_value_info("durations", durations_type, [1, "n"]))
    inputs = [
        helper.make_tensor_value_info(tokens_name, TensorProto.INT64, [1, "n"]),
        helper.make_tensor_value_info("stress", TensorProto.INT64, [1, "n"]),
        helper.make_tensor_value_info("voice", TensorProto.INT64, [1]),
        helper.make_tensor_value_info("speed", TensorProto.FLOAT, [1]),
        helper.make_tensor_value_info("pitch_shift", TensorProto.FLOAT, [1]),
        helper.make_tensor_value_info("pitch_range", TensorProto.FLOAT, [1]),
    ]
    graph = helper.make_graph(nodes, name, inputs, outputs)
    m = helper.make_model(graph, producer_name="tolvi-tests", opset_imports=[helper.make_opsetid("", OPSET)])
    m.ir_version = IR_VERSION
    onnx.checker.check_model(m)
    return m.SerializeToString()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    files = {
        "main.onnx": model("main"),
        "no-durations.onnx": model("no_durations", with_durations=False),
        "durations-int32.onnx": model("durations_int32", durations_type=TensorProto.INT32),
        "other-input.onnx": model("other_input", tokens_name="symbols"),
        "nan-audio.onnx": model("nan_audio", audio_scale=float("nan")),
        "silent.onnx": model("silent", table=np.zeros(TABLE, dtype=np.int64)),
        # Not a model: the same bytes every time.
        "garbage.bin": bytes((i * 73 + 41) % 256 for i in range(2048)),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
