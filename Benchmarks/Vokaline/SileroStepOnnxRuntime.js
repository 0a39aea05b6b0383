// The detector's 4096-sample Silero step through onnxruntime-node, for the
// voice activity benchmark to measure beside our own runtime on one thread:
// one call of the composed bundle's graph, or, for the published graph file
// (inputs "input", "state", "sr"), eight calls of 576 samples.
// usage: node SileroStepOnnxRuntime.js MODEL.onnx STEPS
// Prints {"secondsPerStep": ...}. Needs NODE_PATH to hold onnxruntime-node.
const ort = require('onnxruntime-node');

async function main() {
  const [model, stepsText] = process.argv.slice(2);
  const steps = Number(stepsText);
  const session = await ort.InferenceSession.create(model, {
    intraOpNumThreads: 1,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
  // The same synthetic signal the benchmark feeds our runtime.
  const audio = new Float32Array(4160);
  for (let i = 0; i < audio.length; i++) audio[i] = 0.3 * Math.sin(i * 0.05) * Math.sin(i * 0.001);
  let hidden = new Float32Array(128);
  let cell = new Float32Array(128);
  let state = new Float32Array(256);
  const rate = new ort.Tensor('int64', BigInt64Array.from([16000n]), []);
  const windows = [0, 1, 2, 3, 4, 5, 6, 7].map(
      (k) => new ort.Tensor('float32', audio.slice(512 * k, 512 * k + 576), [1, 576]));
  const eightSteps = async () => {
    let greatest = 0;
    for (let k = 0; k < 8; k++) {
      const out = await session.run({
        input: windows[k],
        state: new ort.Tensor('float32', state, [2, 1, 128]),
        sr: rate,
      });
      state = out.stateN.data;
      greatest = Math.max(greatest, out.output.data[0]);
    }
    return greatest;
  };
  const composedStep = async () => {
    const out = await session.run({
      audio_input: new ort.Tensor('float32', audio, [1, 4160]),
      hidden_state: new ort.Tensor('float32', hidden, [1, 128]),
      cell_state: new ort.Tensor('float32', cell, [1, 128]),
    });
    hidden = out.new_hidden_state.data;
    cell = out.new_cell_state.data;
    return out.vad_output.data[0];
  };
  const step = session.inputNames.includes('input') ? eightSteps : composedStep;
  for (let i = 0; i < 50; i++) await step();
  const started = process.hrtime.bigint();
  for (let i = 0; i < steps; i++) await step();
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  console.log(JSON.stringify({secondsPerStep: seconds / steps}));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
