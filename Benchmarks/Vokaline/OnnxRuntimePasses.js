// What the node scripts that time onnxruntime-node beside our runtime share:
// a session made the way every comparison makes it, and the timed passes
// with the report the benchmarks read.
const ort = require('onnxruntime-node');

// A session of `threads` threads for one call at a time, fully optimised.
async function createSession(model, threads) {
  return ort.InferenceSession.create(model, {
    intraOpNumThreads: threads,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
}

// Runs `pass` `passes` times and prints
// {"medianSeconds": ..., "cpuSeconds": ..., "loadSeconds": ...}: the median
// pass's wall time, the median of the passes' processor time and the given
// load time.
async function reportTimedPasses(pass, passes, loadSeconds) {
  const times = [];
  const cpu = [];
  for (let i = 0; i < passes; i++) {
    const started = process.hrtime.bigint();
    const cpuBefore = process.cpuUsage();
    await pass();
    const used = process.cpuUsage(cpuBefore);
    times.push(Number(process.hrtime.bigint() - started) / 1e9);
    cpu.push((used.user + used.system) / 1e6);
  }
  const middle = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(JSON.stringify({medianSeconds: middle(times), cpuSeconds: middle(cpu), loadSeconds}));
}

// Runs `main` and ends the process with 1 after printing its error.
function runMain(main) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

module.exports = {ort, createSession, reportTimedPasses, runMain};
