#pragma once

// The merging passes prepareGraphNodes runs over one GraphEdit of a graph,
// in this order: a node one pass merged is taken for the next.

#include "Platform/ONNX/Detail/GraphEdit.h"

namespace onnxgraph {

// An LSTM cell written out as nodes: two Gemms against constant weights and
// biases, their sum split into four gates, the gates' Sigmoids and Tanh and
// the cell and hidden state's Muls, Add and Tanh, into one lstmCellOperator.
// Runs first, before the passes below take its Gemms or Muls.
void fuseRecurrentCells(GraphEdit& edit);
// MatMul and Gemm with the transposes feeding and following them, a bias
// vector added to every row and an activation, into one fusedProductOperator
// (a float Conv, a BatchNormalization for inference over constants and the
// activation after it into one fusedConvolutionOperator);
// so are products against weights read through a DequantizeLinear, and
// MatMulInteger and pointwise ConvInteger of a DynamicQuantizeLinear's codes
// with the Cast and scaling that turn their sums back into floats.
void fuseProducts(GraphEdit& edit);
// A ConvInteger of constant filters (of more than one tap, or padded,
// strided or grouped: the 8-bit product kernel runs the others) whose sums
// reach a DynamicQuantizeLinear only through a Cast to float, a Mul by one
// factor or one per filter, perhaps an Add of one bias or one per filter (or
// of a reshaped constant) and perhaps a Relu, each the sole reader of the
// value before, into one requantizedConvolutionOperator, which never holds
// the floats whole.
void fuseRequantizedConvolutions(GraphEdit& edit);
// MatMuls of one input against float32 constant matrices of one depth (the
// query, key and value projections of attention) into one
// sharedInputProductsOperator.
void fuseSharedInputProducts(GraphEdit& edit);
// x -> Sigmoid -> Mul(x, sigmoid) into one fusedSwishOperator, and
// Mul(y, Sigmoid(x)) for another value y (a gated linear unit) into one that
// reads x and y, or the input of the Split whose two parts they are.
void fuseSwish(GraphEdit& edit);
// Sqrt(Add(a^2, b^2)), each square a Pow by a constant or a Mul of a value
// by itself, into one fusedMagnitudeOperator; where a and b are Slices of one
// value by constant bounds read by nothing else (the real and imaginary
// halves of a framing transform's output), the Slices go in too.
void fuseMagnitude(GraphEdit& edit);
// Add(a, Transpose(b)) for a transpose of the last two axes read by nothing
// else into one transposedAddOperator.
void fuseTransposedAdd(GraphEdit& edit);

// Whether a Conv's or ConvInteger's attributes ask for one tap with no
// padding, strides, dilations or groups (the filters' shape aside).
bool hasPointwiseAttributes(const onnx::NodeProto& conv);
// Whether a Transpose's perm swaps the last two axes and keeps the others.
bool swapsLastTwoAxes(const onnx::NodeProto& transpose);

// A layer normalisation over the last axis whose only reader is a merged
// product or shared-input products node of float32 weights reading it in
// rows: into that node, which normalises each block of rows as it copies
// them into tiles, in the product's own split loop; or a Transpose of the
// last two axes: with it into one normalizedTransposeOperator. Runs on the
// merged nodes, in an edit of its own after the passes above have been
// applied.
void fuseNormalizedProducts(GraphEdit& edit);
// A merged product of two computed operands (attention's scores, perhaps
// scaled), the Softmax over the last axis that is its only reader and the
// merged product of that softmax with another computed operand, into one
// attentionHeadsOperator that runs each head whole on one thread. In the same
// edit as fuseNormalizedProducts.
void fuseAttentionHeads(GraphEdit& edit);
// A merged gated linear unit over the halves of one input whose only reader
// is a depthwise 1-D convolution (a plain or merged one, of constant filters
// of one channel each) into that convolution, which makes each channel's
// gated row as it convolves it. In the same edit as fuseNormalizedProducts.
void fuseGatedDepthwise(GraphEdit& edit);

}  // namespace onnxgraph
