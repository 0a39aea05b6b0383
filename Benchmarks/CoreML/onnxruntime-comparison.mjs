// Times the runtime a user could pick instead of ours on the same fixture
// graphs as ModelRuntimeBenchmark and GraphLoadBenchmark: the conformer-style
// block on 1, 4 and 8 threads, four block predictions at once, attention
// written with Einsum, graph loads and one voice activity step.
// Run through Benchmarks/CoreML/onnxruntime-comparison, which installs the
// package into the build folder; nothing of the product uses it.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

const [fixtures, packageFolder] = process.argv.slice(2);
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

// `body` may return a number: milliseconds of its own time not to count.
async function time(label, repetitions, body) {
  for (let i = 0; i < 3; ++i) await body();
  const samples = [];
  for (let i = 0; i < repetitions; ++i) {
    const start = performance.now();
    const result = await body();
    samples.push(performance.now() - start - (typeof result === 'number' ? result : 0));
  }
  samples.sort((a, b) => a - b);
  const median = samples[Math.floor(samples.length / 2)];
  console.log(`${label.padEnd(44)} median ${median.toFixed(3)} ms  min ${samples[0].toFixed(3)} ms`);
}

const block = path.join(fixtures, 'ConformerBlock.mlmodelc', 'model.onnx');
const x = new ort.Tensor('float32', random(188 * 1024, 6), [1, 188, 1024]);
for (const threads of [1, 4, 8]) {
  const session = await ort.InferenceSession.create(block, { intraOpNumThreads: threads, interOpNumThreads: 1 });
  await time(`ConformerBlock/${threads} threads`, 20, () => session.run({ x }));
}
{
  const session = await ort.InferenceSession.create(block, { intraOpNumThreads: 2, interOpNumThreads: 1 });
  await time('ConformerBlock four at once (2 threads each)', 10,
             () => Promise.all([0, 1, 2, 3].map(() => session.run({ x }))));
}
{
  const file = path.join(fixtures, 'EinsumAttention.mlmodelc', 'model.onnx');
  const shape = [1, 8, 188, 128];
  const feeds = Object.fromEntries(['q', 'k', 'v'].map(
      (name, i) => [name, new ort.Tensor('float32', random(8 * 188 * 128, 3 + i), shape)]));
  for (const threads of [1, 4]) {
    const session = await ort.InferenceSession.create(file, { intraOpNumThreads: threads, interOpNumThreads: 1 });
    await time(`EinsumAttention/${threads} threads`, 20, () => session.run(feeds));
  }
}
// Loads as GraphLoadBenchmark times them: with the file in the page cache,
// and evicted from it before every load.
for (const graph of ['ConformerBlock', 'StackedBlocks', 'StackedBlocksShuffled']) {
  const file = path.join(fixtures, `${graph}.mlmodelc`, 'model.onnx');
  const load = () => ort.InferenceSession.create(file, { intraOpNumThreads: 1 });
  await load();
  await time(`${graph} load warm`, 5, load);
  await time(`${graph} load cold`, 5, async () => {
    const start = performance.now();
    execFileSync('dd', [`if=${file}`, 'iflag=nocache', 'count=0'], { stdio: 'ignore' });
    const evicting = performance.now() - start;
    await load();
    return evicting;
  });
}
for (const bundle of ['SileroOp15', 'SileroOp18']) {
  const session = await ort.InferenceSession.create(path.join(fixtures, `${bundle}.mlmodelc`, 'model.onnx'),
                                                    { intraOpNumThreads: 1, interOpNumThreads: 1 });
  const feeds = {
    input: new ort.Tensor('float32', random(576, 1), [1, 576]),
    state: new ort.Tensor('float32', new Float32Array(256), [2, 1, 128]),
    sr: new ort.Tensor('int64', BigInt64Array.from([16000n]), []),
  };
  await time(`${bundle} step/1 thread (per step)`, 2000, () => session.run(feeds));
}
