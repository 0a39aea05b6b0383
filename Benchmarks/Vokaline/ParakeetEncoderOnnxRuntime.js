// The recognizer export's encoder through onnxruntime-node, for the export's
// benchmark to measure beside our own runtime on the same graph and input.
// usage: node ParakeetEncoderOnnxRuntime.js MODEL.onnx THREADS FRAMES LENGTHS PASSES [OUTPUT.f32]
// A pass runs one window of FRAMES feature frames per comma-separated length
// in LENGTHS (the frames the window holds), one after the other; after one
// window to warm up, PASSES timed passes. Prints
// {"medianSeconds": ..., "cpuSeconds": ..., "loadSeconds": ...} (the median
// pass's wall time, the median of the passes' processor time); with OUTPUT.f32, the first
// window's `outputs` are written there as raw float32. Needs NODE_PATH to
// hold onnxruntime-node.
const fs = require('fs');
const {ort, createSession, reportTimedPasses, runMain} = require('./OnnxRuntimePasses.js');

// The features of window `index`: the generator the benchmark fills its
// windows with too.
function windowFeatures(index, frames) {
  const values = new Float32Array(128 * frames);
  let seed = index + 1;
  for (let i = 0; i < values.length; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    values[i] = 4 * (seed / 2147483648 - 0.5);
  }
  return values;
}

async function main() {
  const [model, threadsText, framesText, lengthsText, passesText, output] = process.argv.slice(2);
  const [threads, frames, passes] = [threadsText, framesText, passesText].map(Number);
  const lengths = lengthsText.split(',').map(Number);
  const loadStarted = process.hrtime.bigint();
  const session = await createSession(model, threads);
  const loadSeconds = Number(process.hrtime.bigint() - loadStarted) / 1e9;
  const feeds = [];
  for (let w = 0; w < lengths.length; w++) {
    feeds.push({
      audio_signal: new ort.Tensor('float32', windowFeatures(w, frames), [1, 128, frames]),
      length: new ort.Tensor('int64', BigInt64Array.from([BigInt(lengths[w])]), [1]),
    });
  }
  const pass = async () => {
    for (const feed of feeds) await session.run(feed);
  };
  const first = (await session.run(feeds[0])).outputs.data;
  if (output) fs.writeFileSync(output, Buffer.from(first.buffer, first.byteOffset, first.byteLength));
  await reportTimedPasses(pass, passes, loadSeconds);
}

runMain(main);
