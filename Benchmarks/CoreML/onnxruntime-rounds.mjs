// The rows the comparison with onnxruntime-node judges by, measured in rounds
// that alternate the two runtimes, so that both sides of a ratio see the
// machine in the same state:
//   node onnxruntime-rounds.mjs BUILD PACKAGE ROUNDS
// Each round runs ModelRuntimeBenchmark on the rows (each row's median pass,
// its "medianMs" counter) and onnxruntime-comparison.mjs --rows (the median
// of a fixed count of runs, each session released before the next row's), one
// process after the other, the side that goes first changing from round to
// round. At the end: one table per row with both sides' medians and their
// ratio in every round, the median ratio with its least and greatest, and the
// verdict against the row's aim: "met" when every round meets it, "not met"
// when none does, "noise-bound" when the rounds fall on both sides of it.
// Run through Benchmarks/CoreML/onnxruntime-comparison.
//
// The block's forms: "float"; "int8", its weights int8 codes read through
// DequantizeLinear; "int8_dynamic", its activations quantized per run by
// DynamicQuantizeLinear, then MatMulInteger or ConvInteger and the scales,
// the convolution module's pointwise convolutions as ConvInteger, as
// quantizing tools write a Conv (the recognizer's export has them so); and
// "int8_matmul" and "int8_dynamic_matmul", the same two with those
// convolutions written as MatMul. The other runtime's time differs by form
// for reasons of its own: ConvInteger with int8 weights takes a slow path of
// its (most of its time in "int8_dynamic"), and a DequantizeLinear before a
// MatMul becomes an 8-bit MatMulNBits, several times slower than its fused
// dynamic products (both "int8" forms). "int8_dynamic_matmul" sets the two
// runtimes' integer products side by side; onnxruntime-comparison.mjs prints
// where the other runtime's time goes in each 8-bit form.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [build, packageFolder, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText);
const here = path.dirname(fileURLToPath(import.meta.url));
const benchmark = path.join(build, 'Benchmarks', 'ModelRuntimeBenchmark');
const fixtures = path.join(build, 'Fixtures', 'CoreML');

// Seconds each of our rows runs for in a round (Google Benchmark picks the
// count of passes from it), and the count of runs of each of theirs.
const oursSeconds = { block: 0.5, step: 0.1 };
const theirRuns = { block: 15, step: 2000 };

const rows = [];
const blockForms = [['float', 'ConformerBlock'], ['int8', 'ConformerBlockInt8'],
                    ['int8_dynamic', 'ConformerBlockInt8Dynamic'], ['int8_matmul', 'ConformerBlockInt8MatMul'],
                    ['int8_dynamic_matmul', 'ConformerBlockInt8DynamicMatMul']];
for (const [form, bundle] of blockForms) {
  for (const threads of [1, 4, 8]) {
    rows.push({
      kind: 'block', form, threads, unit: 'ms',
      ours: `BM_ConformerBlock/${form}/${threads}/real_time`,
      theirs: `${bundle}/${threads} threads`,
      aim: form === 'float' ? (threads === 1 ? 0.9 : 1.0) : 0.5,
    });
  }
}
for (const op of ['15', '18']) {
  rows.push({ kind: 'step', unit: 'us', ours: `BM_SileroStepOp${op}`, theirs: `SileroOp${op} step/1 thread (per step)`,
              aim: 0.2 });
}

function fail(message) {
  console.error(`onnxruntime-rounds: ${message}`);
  process.exit(1);
}

// Runs a program that prints a JSON report and returns the report.
function run(program, args) {
  const result = spawnSync(program, args, { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (result.error) fail(`${program} did not start: ${result.error.message}`);
  if (result.status !== 0) {
    process.stderr.write(result.stderr);
    fail(`${program} ${args.join(' ')} exited with ${result.status ?? result.signal}`);
  }
  try {
    return JSON.parse(result.stdout);
  } catch {
    process.stderr.write(result.stderr);
    fail(`${program} ${args.join(' ')} printed no JSON report`);
  }
}

// Our side: the median pass of every row, in ms, by row.
function measureOurs() {
  const medians = new Map();
  for (const kind of ['block', 'step']) {
    const names = rows.filter((row) => row.kind === kind).map((row) => row.ours);
    const filter = names.map((name) => `^${name}$`).join('|');
    const report = run(benchmark, [`--benchmark_filter=${filter}`, `--benchmark_min_time=${oursSeconds[kind]}`,
                                 '--benchmark_format=json']);
    for (const entry of report.benchmarks) {
      if (entry.error_occurred) fail(`${entry.name} failed: ${entry.error_message}`);
      if (typeof entry.medianMs === 'number') medians.set(entry.name, entry.medianMs);
    }
  }
  return new Map(rows.map((row) => {
    if (!medians.has(row.ours)) fail(`ModelRuntimeBenchmark reported no median for ${row.ours}`);
    return [row, medians.get(row.ours)];
  }));
}

// Their side likewise.
function measureTheirs() {
  const medians = {};
  for (const kind of ['block', 'step']) {
    const labels = rows.filter((row) => row.kind === kind).map((row) => row.theirs);
    Object.assign(medians, run('node', [path.join(here, 'onnxruntime-comparison.mjs'), fixtures, packageFolder,
                                        '--rows', String(theirRuns[kind]), ...labels]));
  }
  return new Map(rows.map((row) => {
    if (typeof medians[row.theirs]?.medianMs !== 'number') fail(`onnxruntime-node reported no median for ${row.theirs}`);
    return [row, medians[row.theirs].medianMs];
  }));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const cpuinfo = fs.readFileSync('/proc/cpuinfo', 'utf8');
const flags = (/^flags\s*:(.*)$/m.exec(cpuinfo)?.[1] ?? '').trim().split(/\s+/);

if (!(Number.isInteger(rounds) && rounds > 0)) fail(`the count of rounds must be a whole number above 0, not "${roundsText}"`);
if (!fs.existsSync(benchmark)) fail(`${benchmark} is missing: build the target ModelRuntimeBenchmark first`);
const packageJson = path.join(packageFolder, 'node_modules', 'onnxruntime-node', 'package.json');
if (!fs.existsSync(packageJson)) fail(`onnxruntime-node is not installed in ${packageFolder}`);

const started = Date.now();
console.log(`Processor: ${/^model name\s*:\s*(.*)$/m.exec(cpuinfo)?.[1] ?? 'unknown'}, ${os.cpus().length} processors; ` +
            `AMX: ${flags.some((flag) => flag.startsWith('amx')) ? 'present' : 'absent'}; ` +
            `OPENBLAS_CORETYPE=${process.env.OPENBLAS_CORETYPE ?? '<unset>'}`);
console.log(`onnxruntime-node ${JSON.parse(fs.readFileSync(packageJson, 'utf8')).version}; ${rounds} rounds; ` +
            `load average before: ${loadAverage()}`);

const measured = [];  // per round: { first, ours, theirs }
for (let round = 0; round < rounds; ++round) {
  const oursFirst = round % 2 === 0;
  let ours, theirs;
  if (oursFirst) {
    ours = measureOurs();
    theirs = measureTheirs();
  } else {
    theirs = measureTheirs();
    ours = measureOurs();
  }
  measured.push({ first: oursFirst ? 'ours' : 'ORT', ours, theirs });
  console.error(`round ${round + 1} of ${rounds} done (${((Date.now() - started) / 1000).toFixed(0)} s)`);
}

const scale = (row) => (row.unit === 'us' ? 1000 : 1);
const title = (row) => (row.kind === 'block' ? `ConformerBlock ${row.form}, ${row.threads} thread${row.threads > 1 ? 's' : ''}`
                                              : row.ours.replace(/^BM_/, ''));
const verdict = (ratios, aim) => (Math.max(...ratios) <= aim ? 'met'
                                  : Math.min(...ratios) > aim ? 'not met' : 'noise-bound');
const summary = [];
for (const row of rows) {
  const ours = measured.map((round) => round.ours.get(row) * scale(row));
  const theirs = measured.map((round) => round.theirs.get(row) * scale(row));
  const ratios = ours.map((value, i) => value / theirs[i]);
  console.log(`\n${title(row)} (ours ${row.ours}, ORT ${row.theirs}): aim ours/ORT <= ${row.aim.toFixed(1)}`);
  console.log(`  round  first  ${`ours ${row.unit}`.padStart(10)}  ${`ORT ${row.unit}`.padStart(10)}   ratio`);
  measured.forEach((round, i) => {
    console.log(`  ${String(i + 1).padStart(5)}  ${round.first.padEnd(5)}  ${ours[i].toFixed(3).padStart(10)}  ` +
                `${theirs[i].toFixed(3).padStart(10)}  ${ratios[i].toFixed(3)}`);
  });
  const result = { row, ours: median(ours), theirs: median(theirs), ratio: median(ratios),
                   least: Math.min(...ratios), greatest: Math.max(...ratios), verdict: verdict(ratios, row.aim) };
  console.log(`  median ratio ${result.ratio.toFixed(3)}, min ${result.least.toFixed(3)}, ` +
              `max ${result.greatest.toFixed(3)}: ${result.verdict}`);
  summary.push(result);
}

console.log(`\n${'row'.padEnd(45)} ${'ours'.padStart(10)} ${'ORT'.padStart(10)}  ratio  min    max    aim  verdict`);
for (const { row, ours, theirs, ratio, least, greatest, verdict } of summary) {
  console.log(`${title(row).padEnd(45)} ${`${ours.toFixed(3)} ${row.unit}`.padStart(10)} ` +
              `${`${theirs.toFixed(3)} ${row.unit}`.padStart(10)}  ${ratio.toFixed(3)}  ${least.toFixed(3)}  ` +
              `${greatest.toFixed(3)}  ${row.aim.toFixed(1)}  ${verdict}`);
}
// Speed-up from one thread to eight, from the medians over the rounds.
for (const [form] of blockForms) {
  const at = (threads) => summary.find(({ row }) => row.form === form && row.threads === threads);
  console.log(`ConformerBlock ${form}, 1 -> 8 threads: ours ${(at(1).ours / at(8).ours).toFixed(2)}x, ` +
              `ORT ${(at(1).theirs / at(8).theirs).toFixed(2)}x`);
}
console.log(`load average after: ${loadAverage()}; ${rounds} rounds took ${((Date.now() - started) / 1000).toFixed(0)} s`);
