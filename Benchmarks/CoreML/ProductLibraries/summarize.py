"""Prints the comparison's JSON results as markdown tables: GFLOP/s per library
on 1 and 4 threads and per shape, "median (best)" over the repetitions,
and the largest difference from the packed kernel each library showed.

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


def main(paths):
    runs = {}  # (library, shape, threads, epilogue) -> [GFLOP/s]
    differences = {}
    context = []
    for path in paths:
        with open(path) as file:
            data = json.load(file)
        context.append(", ".join(f"{key} {data['context'][key]}" for key in
                                 ("OPENBLAS_CORETYPE", "load_avg", "date") if key in data["context"]))
        for bench in data["benchmarks"]:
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
    print("\nlargest difference from the packed kernel: " +
          ", ".join(f"{library} {value:.2g}" for library, value in sorted(differences.items())))


if __name__ == "__main__":
    main(sys.argv[1:])
