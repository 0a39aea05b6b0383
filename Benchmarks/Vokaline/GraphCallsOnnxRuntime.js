// Replays the graph calls a benchmark recorded from our runtime through
// onnxruntime-node: the same graphs, the same inputs, in the same order.
// usage: node GraphCallsOnnxRuntime.js CALLS.json THREADS [OUTPUT_FOLDER]
// CALLS.json: {"graphs": {"<graph>": "<model.onnx>", ...}, "data": "<inputs.f32>",
//              "calls": [{"graph": "<graph>", "inputs": [{"name": ..., "shape": [...], "offset": ...}]}],
//              "compare": [<call index>, ...]}
// Every input is float32, `offset` counts floats into the data file. One
// session per graph with THREADS threads; the calls named in "compare" run
// first, once, to warm up (with OUTPUT_FOLDER their first outputs are written
// there as call-<index>.f32), then one timed pass runs every call. Prints
// the report of OnnxRuntimePasses.js. Needs NODE_PATH to hold onnxruntime-node.
const fs = require('fs');
const path = require('path');
const {ort, createSession, reportTimedPasses, runMain} = require('./OnnxRuntimePasses.js');

async function main() {
  const [manifestFile, threadsText, output] = process.argv.slice(2);
  const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  const bytes = fs.readFileSync(manifest.data);
  const aligned = bytes.byteOffset % 4 === 0 ? bytes : Buffer.from(bytes);
  const values = new Float32Array(aligned.buffer, aligned.byteOffset, aligned.byteLength / 4);

  const loadStarted = process.hrtime.bigint();
  const sessions = {};
  for (const [name, file] of Object.entries(manifest.graphs)) sessions[name] = await createSession(file, Number(threadsText));
  const loadSeconds = Number(process.hrtime.bigint() - loadStarted) / 1e9;

  const calls = manifest.calls.map((call) => {
    const feed = {};
    for (const input of call.inputs) {
      const count = input.shape.reduce((product, size) => product * size, 1);
      if (input.offset + count > values.length) throw new Error(`call input ${input.name} lies past the data's end`);
      feed[input.name] = new ort.Tensor('float32', values.subarray(input.offset, input.offset + count), input.shape);
    }
    return {session: sessions[call.graph], feed};
  });
  for (const index of manifest.compare) {
    const {session, feed} = calls[index];
    const first = (await session.run(feed))[session.outputNames[0]].data;
    if (output) {
      fs.writeFileSync(path.join(output, `call-${index}.f32`), Buffer.from(first.buffer, first.byteOffset, first.byteLength));
    }
  }
  await reportTimedPasses(async () => {
    for (const {session, feed} of calls) await session.run(feed);
  }, 1, loadSeconds);
}

runMain(main);
