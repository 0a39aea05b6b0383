#pragma once

// Load-time merging of node chains into single nodes of the interpreter's
// own kinds: a matrix product with the transposes around it, a bias added to
// its columns and a following activation; x * sigmoid(x) as one pass. The
// merged kinds exist only inside the interpreter: a file that names one
// itself is refused as an unsupported operator.

#include <string>

namespace onnx {
class GraphProto;
}

namespace onnxgraph {

// Inputs: A, B and an optional bias; see FusedProductKernel.cpp.
inline const std::string fusedProductOperator = "onnxgraph.Product";
// Inputs A, B1 ... Bn (float32 constant matrices of one depth), outputs
// A * B1 ... A * Bn; see SharedInputProducts.cpp.
inline const std::string sharedInputProductsOperator = "onnxgraph.SharedInputProducts";
// Inputs q, k, v (and a scalar factor on the scores), output the attention
// softmax(factor * q k) v of every head; see AttentionHeads.cpp.
inline const std::string attentionHeadsOperator = "onnxgraph.AttentionHeads";
// Input x, output x * sigmoid(x); with a second input y, y * sigmoid(x); with
// the attribute halves_axis, y * sigmoid(x) for the two parts of one input
// along that axis (their sizes a constant second input or the attribute
// halves, x the part numbered gate_half), as a Split would part them.
inline const std::string fusedSwishOperator = "onnxgraph.Swish";
// A Conv's inputs and attributes, a batch normalisation's scale, bias, mean
// and variance (inputs 3 to 6, with its epsilon as norm_epsilon) and an
// activation ("relu", "sigmoid", "tanh" or "swish") applied to its output;
// with the attribute halves_axis, input 0 holds the two parts of a gated
// linear unit as fusedSwishOperator takes them (their sizes input 7 or the
// attribute halves) and the convolution reads its gated values. Input 8, when
// given, is added to the normalised output before the activation (a residual
// connection). See ConvolutionKernels.cpp.
inline const std::string fusedConvolutionOperator = "onnxgraph.Conv";
// sqrt(a^2 + b^2) of inputs a and b, each squared as Pow by input 2 or 3
// (by itself when that is absent); with the attribute sliced, a and b are
// Slices of input 0 by inputs 1-4 and 5-8 and the exponents inputs 9 and 10.
// See FusedMagnitudeKernel.cpp.
inline const std::string fusedMagnitudeOperator = "onnxgraph.Magnitude";
// Inputs a and b, output a + Transpose(b, perm) for a perm that swaps the
// last two axes; see TransposedRows.cpp.
inline const std::string transposedAddOperator = "onnxgraph.TransposedAdd";
// A ConvInteger's inputs and attributes, a factor (input 4) and a bias
// (input 5), each one float or one per filter, and an optional activation
// ("relu"); outputs those of a DynamicQuantizeLinear of
// activation(float(sums) * factor + bias). See ConvolutionKernels.cpp.
inline const std::string requantizedConvolutionOperator = "onnxgraph.RequantizedConv";
// Inputs x, scale (and bias), output Transpose(LayerNormalization(x), perm)
// over the last axis with epsilon norm_epsilon, for a perm that swaps the
// last two axes; see TransposedRows.cpp.
inline const std::string normalizedTransposeOperator = "onnxgraph.NormalizedTranspose";

// Inputs a1, w1, b1, a2, w2, b2 (two products a * w + b, w and b float32
// constants; attribute trans_b says per product whether w is stored
// transposed), c and optionally the sizes of the parts (four equal
// constants), outputs h' and c' of an LSTM cell over gates = the sum of both
// products, parted into four along the last axis: parts gates[0..3] of the
// attribute gates are the input, output, forget and cell gates;
// c' = sigmoid(f) * c + sigmoid(i) * tanh(g), h' = sigmoid(o) * tanh(c'). See
// RecurrentKernels.cpp.
inline const std::string lstmCellOperator = "onnxgraph.LSTMCell";

// Refuses internal node kinds written in the file (GraphError
// unsupportedOperator), then, when `fuse` is set, rewrites the graph and its
// subgraphs in place. Results are those of the unrewritten graph.
void prepareGraphNodes(onnx::GraphProto& graph, bool fuse);

}  // namespace onnxgraph
