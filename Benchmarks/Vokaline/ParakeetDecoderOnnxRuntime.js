// The recognizer export's prediction-and-joint graph through onnxruntime-node,
// one step per call as greedy decoding runs it, for the export's benchmark to
// measure beside our own runtime.
// usage: node ParakeetDecoderOnnxRuntime.js MODEL.onnx THREADS STEPS PASSES
// A pass runs STEPS calls, each fed the states the one before returned, the
// token of step i being i % 1000 and the encoder frame fixed (sin of its
// index, as the benchmark fills it); after 20 calls to warm up, PASSES timed
// passes. Prints {"medianSeconds": ..., "cpuSeconds": ..., "loadSeconds": ...}.
// Needs NODE_PATH to hold onnxruntime-node.
const {ort, createSession, reportTimedPasses, runMain} = require('./OnnxRuntimePasses.js');

const encoderWidth = 1024, stateWidth = 640, stateLayers = 2;

async function main() {
  const [model, threadsText, stepsText, passesText] = process.argv.slice(2);
  const [threads, steps, passes] = [threadsText, stepsText, passesText].map(Number);
  const loadStarted = process.hrtime.bigint();
  const session = await createSession(model, threads);
  const loadSeconds = Number(process.hrtime.bigint() - loadStarted) / 1e9;
  const frame = new Float32Array(encoderWidth).map((_, i) => Math.sin(i));
  const encoder = new ort.Tensor('float32', frame, [1, encoderWidth, 1]);
  const length = new ort.Tensor('int32', Int32Array.from([1]), [1]);
  const zeros = () => new ort.Tensor('float32', new Float32Array(stateLayers * stateWidth), [stateLayers, 1, stateWidth]);
  let hidden = zeros(), cell = zeros();
  const step = async (token) => {
    const result = await session.run({
      encoder_outputs: encoder,
      targets: new ort.Tensor('int32', Int32Array.from([token]), [1, 1]),
      target_length: length,
      input_states_1: hidden,
      input_states_2: cell,
    });
    hidden = result.output_states_1;
    cell = result.output_states_2;
  };
  for (let i = 0; i < 20; i++) await step(i);
  const pass = async () => {
    for (let i = 0; i < steps; i++) await step(i % 1000);
  };
  await reportTimedPasses(pass, passes, loadSeconds);
}

runMain(main);
