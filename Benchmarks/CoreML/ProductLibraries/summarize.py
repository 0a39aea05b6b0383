"""Prints the comparison's JSON results as markdown tables: GFLOP/s per library
on 1 and 4 threads and per shape, "median (best)" over the repetitions,
and the largest difference from the packed kernel each library showed; then
the same for the 8-bit products (GOP/s, two a multiply-add) with their
largest error against the float product of the dequantized weights.

    summarize.py results.json [more.json ...]
"""
import json
import statistics
import sys

SHAPES = ["188×1024 · 1024×4096", "188×4096 · 4096×1024", "188×1024 · 1024×1024",
          "W 2048×1024 · X 1024×188", "W 1024×1024 · X 1024×188"]
LIBRARIES = [("OpenBlas", "OpenBLAS"), ("Split", "split"), ("Packed", "ours packed"),
             ("OneDnnMatMul", "oneDNN matmul"), ("OneDnnInnerProduct", "oneDNN inner product"),
             ("OneDnnPoolBlocks", "oneDNN 1-thread blocks on the pool"), ("Xnnpack", "XNNPACK"),
             ("Blis", "BLIS")]
EPILOGUES = {0: "plain product", 1: "with bias + swish"}
INTEGER_ROWS = [(("Int8Ours", 0), "ours, activations per row"), (("Int8Ours", 1), "ours, per tensor"),
                (("Int8OneDnn", 0), "oneDNN int8 matmul"), (("Int8OneDnn", 1), "oneDNN 1-thread blocks on the pool")]


def main(paths):
    runs = {}  # (library, shape, threads, epilogue) -> [GFLOP/s]
    differences = {}
    integer_runs = {}  # (name, variant, shape, threads) -> [GOP/s]
    integer_errors = {}
    context = []
    for path in paths:
        with open(path) as file:
            data = json.load(file)
        context.append(", ".join(f"{key} {data['context'][key]}" for key in
                                 ("OPENBLAS_CORETYPE", "load_avg", "date") if key in data["context"]))
        for bench in data["benchmarks"]:
            if bench.get("run_type") == "iteration" and "ops" in bench:
                name, shape, threads, variant = bench["run_name"].split("/")[:4]
                row = (name[3:], int(variant))
                integer_runs.setdefault((row, int(shape), int(threads)), []).append(bench["ops"] / 1e9)
                integer_errors[row] = max(integer_errors.get(row, 0.0), bench.get("error", 0.0))
                continue
            if bench.get("run_type") != "iteration" or "flops" not in bench:
                continue
            name, shape, threads, epilogue = bench["run_name"].split("/")[:4]
            key = (name[3:], int(shape), int(threads), int(epilogue), data["context"].get("OPENBLAS_CORETYPE"))
            runs.setdefault(key, []).append(bench["flops"] / 1e9)
            differences[key[0]] = max(differences.get(key[0], 0.0), bench.get("maxdiff", 0.0))
    for line in context:
        print(f"- {line}")
    for coretype in sorted({key[4] for key in runs}):
        for epilogue, title in EPILOGUES.items():
            rows = [(library, label, threads) for library, label in LIBRARIES for threads in (1, 4)
                    if any(k[:3:2] == (library, threads) and k[3:] == (epilogue, coretype) for k in runs)]
            shapes = [shape for shape in range(len(SHAPES))
                      if any(k[1] == shape and k[3:] == (epilogue, coretype) for k in runs)]
            if not rows:
                continue
            print(f"\nOPENBLAS_CORETYPE={coretype}, {title}: GFLOP/s, median (best)\n")
            print("| | " + " | ".join(SHAPES[shape] for shape in shapes) + " |")
            print("|---" * (len(shapes) + 1) + "|")
            for library, label, threads in rows:
                cells = []
                for shape in shapes:
                    values = runs.get((library, shape, threads, epilogue, coretype))
                    cells.append(f"{statistics.median(values):.0f} ({max(values):.0f})" if values else "—")
                print(f"| {label}, {threads} thr | " + " | ".join(cells) + " |")
    if differences:
        print("\nlargest difference from the packed kernel: " +
              ", ".join(f"{library} {value:.2g}" for library, value in sorted(differences.items())))
    if integer_runs:
        print("\n8-bit products (188 rows): GOP/s, median (best)\n")
        print("| | " + " | ".join(SHAPES) + " |")
        print("|---" * (len(SHAPES) + 1) + "|")
        for row, label in INTEGER_ROWS:
            for threads in (1, 4):
                cells = []
                for shape in range(len(SHAPES)):
                    values = integer_runs.get((row, shape, threads))
                    cells.append(f"{statistics.median(values):.0f} ({max(values):.0f})" if values else "—")
                if any(cell != "—" for cell in cells):
                    print(f"| {label}, {threads} thr | " + " | ".join(cells) + " |")
        print("\nlargest error against the float product, relative to its largest value: " +
              ", ".join(f"{label} {integer_errors[row]:.2g}" for row, label in INTEGER_ROWS if row in integer_errors))


if __name__ == "__main__":
    main(sys.argv[1:])
