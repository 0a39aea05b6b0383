// Times the runtime a user could pick instead of ours on the same fixture
// graphs as ModelRuntimeBenchmark and GraphLoadBenchmark.
//   node onnxruntime-comparison.mjs FIXTURES PACKAGE
// times, once each, the rows that are not measured in rounds: the
// conformer-style block with 4-bit weights on 1, 4 and 8 threads, where this
// runtime's time goes in each 8-bit form of the block (from its own profiler),
// the block's two largest products alone, four block predictions at once, how
// far the blocks' outputs are from ours, attention written with Einsum and
// graph loads.
//   node onnxruntime-comparison.mjs FIXTURES PACKAGE --rows RUNS LABEL...
// times the rows named by their labels (as this script prints them, for
// example "ConformerBlockInt8/4 threads" or "SileroOp15 step/1 thread (per
// step)") RUNS times each after a warm-up, one session at a time, and prints
// their medians as JSON: onnxruntime-rounds.mjs measures the rows the
// comparison's verdicts rest on that way, in rounds alternating with ours.
// Sessions are made as a user of the package makes them: default options
// but the count of intra-op threads, inputs made once, warm runs timed.
// Run through Benchmarks/CoreML/onnxruntime-comparison, which installs the
// package into the build folder; nothing of the product uses it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

const [fixtures, packageFolder, ...rest] = process.argv.slice(2);
const require = createRequire(path.resolve(packageFolder, 'package.json'));
const ort = require('onnxruntime-node');

function random(count, seed) {
  const values = new Float32Array(count);
  let state = seed;
  for (let i = 0; i < count; ++i) {
    state = (state * 1103515245 + 12345) % 2147483648;
    values[i] = (state / 2147483648 - 0.5);
  }
  return values;
}

// The sorted times of `repetitions` runs of `body` in ms, after three
// unmeasured ones. `body` may return a number: ms of its own time not to count.
async function measure(repetitions, body) {
  for (let i = 0; i < 3; ++i) await body();
  const samples = [];
  for (let i = 0; i < repetitions; ++i) {
    const start = performance.now();
    const result = await body();
    samples.push(performance.now() - start - (typeof result === 'number' ? result : 0));
  }
  return samples.sort((a, b) => a - b);
}

const median = (sorted) => sorted[Math.floor(sorted.length / 2)];

async function time(label, repetitions, body) {
  const samples = await measure(repetitions, body);
  console.log(`${label.padEnd(44)} median ${median(samples).toFixed(3)} ms  min ${samples[0].toFixed(3)} ms`);
}

// Runs `body` with a session of `file` on `threads` intra-op threads and
// releases it afterwards, so that its threads are gone before the next row.
async function withSession(file, threads, body, options = {}) {
  const session = await ort.InferenceSession.create(file, { intraOpNumThreads: threads, ...options });
  try {
    return await body(session);
  } finally {
    await session.release();
  }
}

const model = (bundle) => path.join(fixtures, `${bundle}.mlmodelc`, 'model.onnx');

function cosine(a, b) {
  let dot = 0, aa = 0, bb = 0;
  for (let i = 0; i < a.length; ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return dot / Math.sqrt(aa * bb);
}

// Cosine similarity and largest difference of two outputs.
function agreement(a, b) {
  let largest = 0;
  for (let i = 0; i < a.length; ++i) largest = Math.max(largest, Math.abs(a[i] - b[i]));
  return `cosine ${cosine(a, b).toFixed(6)}, largest difference ${largest.toFixed(4)}`;
}

const x = new ort.Tensor('float32', random(188 * 1024, 6), [1, 188, 1024]);

const sileroFeeds = () => ({
  input: new ort.Tensor('float32', random(576, 1), [1, 576]),
  state: new ort.Tensor('float32', new Float32Array(256), [2, 1, 128]),
  sr: new ort.Tensor('int64', BigInt64Array.from([16000n]), []),
});

// A row by its label: the graph, the threads and the input it runs.
function row(label) {
  let match = /^(ConformerBlock\w*)\/(\d+) threads$/.exec(label);
  if (match) return { file: model(match[1]), threads: Number(match[2]), feeds: { x } };
  match = /^(SileroOp1[58]) step\/1 thread \(per step\)$/.exec(label);
  if (match) return { file: model(match[1]), threads: 1, feeds: sileroFeeds() };
  throw new Error(`no such row: ${label}`);
}

async function timeRow(label, repetitions) {
  const { file, threads, feeds } = row(label);
  await withSession(file, threads, (session) => time(label, repetitions, () => session.run(feeds)));
}

if (rest[0] === '--rows') {
  const [, runs, ...labels] = rest;
  const repetitions = Number(runs);
  if (!(repetitions > 0) || labels.length === 0) throw new Error('--rows needs a count of runs and row labels');
  const rows = {};
  for (const label of labels) {
    const { file, threads, feeds } = row(label);
    const samples = await withSession(file, threads, (session) => measure(repetitions, () => session.run(feeds)));
    rows[label] = { medianMs: median(samples), minMs: samples[0], runs: samples.length };
  }
  console.log(JSON.stringify(rows));
  process.exit(0);
}

// Where the runtime's time goes in `runs` runs of a block after three
// unmeasured ones, by operator kind as its profiler names the nodes it runs
// (after its own fusions): ms per run and the count of such nodes, the
// largest first. The profiler's own cost is in the total.
async function operatorTimes(bundle, threads, runs) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ort-profile-'));
  try {
    await withSession(model(bundle), threads, async (session) => {
      for (let i = 0; i < 3 + runs; ++i) await session.run({ x });
    }, { enableProfiling: true, profileFilePrefix: path.join(folder, 'profile') });
    const [file] = fs.readdirSync(folder);
    const events = JSON.parse(fs.readFileSync(path.join(folder, file), 'utf8'));
    const measuredRuns = events.filter((e) => e.cat === 'Session' && e.name === 'model_run')
                             .sort((a, b) => a.ts - b.ts).slice(3);
    const inMeasuredRun = (e) => measuredRuns.some((run) => e.ts >= run.ts && e.ts < run.ts + run.dur);
    const kinds = new Map();
    for (const e of events) {
      if (e.cat !== 'Node' || !e.name.endsWith('_kernel_time') || !inMeasuredRun(e)) continue;
      const kind = kinds.get(e.args.op_name) ?? { us: 0, nodes: new Set() };
      kind.us += e.dur;
      kind.nodes.add(e.name);
      kinds.set(e.args.op_name, kind);
    }
    const total = measuredRuns.reduce((sum, run) => sum + run.dur, 0) / measuredRuns.length / 1000;
    const parts = [...kinds].sort((a, b) => b[1].us - a[1].us).slice(0, 6)
                      .map(([name, { us, nodes }]) => `${name} ${(us / measuredRuns.length / 1000).toFixed(1)} (${nodes.size})`);
    console.log(`${`${bundle}/${threads} thread${threads > 1 ? 's' : ''}`.padEnd(44)} ${total.toFixed(1)} ms a run ` +
                `profiled; ms by operator (nodes): ${parts.join(', ')}`);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

for (const threads of [1, 4, 8]) await timeRow(`ConformerBlockInt4/${threads} threads`, 20);
for (const bundle of ['ConformerBlockInt8', 'ConformerBlockInt8Dynamic', 'ConformerBlockInt8MatMul',
                      'ConformerBlockInt8DynamicMatMul'])
  for (const threads of [1, 8]) await operatorTimes(bundle, threads, 10);
let floatOutput = null;
for (const bundle of ['ConformerBlock', 'ConformerBlockInt8', 'ConformerBlockInt8Dynamic', 'ConformerBlockInt8MatMul',
                      'ConformerBlockInt8DynamicMatMul', 'ConformerBlockInt4']) {
  if (bundle === 'ConformerBlock' || bundle === 'ConformerBlockInt8') {
    await withSession(model(bundle), 2, (session) => time(
        `${bundle} four at once (2 threads each)`, 10, () => Promise.all([0, 1, 2, 3].map(() => session.run({ x })))));
  }
  // Its output beside ours (written by ModelRuntimeBenchmark for the same
  // input) and beside its own float block's.
  const theirs = await withSession(model(bundle), 4, async (session) => (await session.run({ x })).y.data);
  if (bundle === 'ConformerBlock') floatOutput = theirs;
  const oursFile = path.join(fixtures, 'ComparisonOutputs', `${bundle}.f32`);
  if (fs.existsSync(oursFile)) {
    const bytes = fs.readFileSync(oursFile);
    const ours = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
    console.log(`${bundle} output: to ours ${agreement(theirs, ours)}; to its float block ${agreement(theirs, floatOutput)}`);
    // Quantized graphs: a code that rounds the other way in one runtime
    // moves the next dynamic quantization's range, and with it every code
    // after it, so two sound runtimes differ by noise of the quantization's
    // own size. The tolerance: no further from each other than twice as far
    // as theirs is from the float block (in 1 - cosine).
    if (bundle !== 'ConformerBlock') {
      const apart = 1 - cosine(theirs, ours), quantization = 1 - cosine(theirs, floatOutput);
      console.log(`${bundle} agreement: 1 - cosine ${apart.toExponential(2)} against a tolerance of ` +
                  `${(2 * quantization).toExponential(2)}: ${apart <= 2 * quantization ? 'within' : 'OUTSIDE'}`);
    }
  }
}
// The block's two largest products alone, as ModelRuntimeBenchmark's BlockProduct rows.
for (const [depth, width] of [[1024, 4096], [4096, 1024]]) {
  const input = { x: new ort.Tensor('float32', random(188 * depth, 7), [1, 188, depth]) };
  for (const form of ['', 'Int8Dynamic']) {
    const bundle = `BlockProduct${depth}x${width}${form}`;
    for (const threads of [1, 4, 8])
      await withSession(model(bundle), threads, (session) => time(`${bundle}/${threads} threads`, 50,
                                                                  () => session.run(input)));
  }
}
{
  const shape = [1, 8, 188, 128];
  const feeds = Object.fromEntries(['q', 'k', 'v'].map(
      (name, i) => [name, new ort.Tensor('float32', random(8 * 188 * 128, 3 + i), shape)]));
  for (const threads of [1, 4])
    await withSession(model('EinsumAttention'), threads, (session) => time(`EinsumAttention/${threads} threads`, 20,
                                                                          () => session.run(feeds)));
}
// Loads as GraphLoadBenchmark times them: with the file in the page cache,
// and evicted from it before every load. Releasing the session is not counted.
for (const graph of ['ConformerBlock', 'StackedBlocks', 'StackedBlocksShuffled']) {
  const file = model(graph);
  const load = async () => {
    const session = await ort.InferenceSession.create(file, { intraOpNumThreads: 1 });
    const start = performance.now();
    await session.release();
    return performance.now() - start;
  };
  await load();
  await time(`${graph} load warm`, 5, load);
  await time(`${graph} load cold`, 5, async () => {
    const start = performance.now();
    execFileSync('dd', [`if=${file}`, 'iflag=nocache', 'count=0'], { stdio: 'ignore' });
    const evicting = performance.now() - start;
    return evicting + await load();
  });
}
