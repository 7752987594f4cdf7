#pragma once
// Reading, transforming and writing overlap: each stage runs on its own
// thread over a small ring of batches, which keeps memory constant.
#include <cstdint>
#include <functional>
#include <vector>

#include "com/hresult.h"

namespace qel {

struct Batch {
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  std::size_t in_length = 0;
  std::size_t out_length = 0;
  std::uint64_t first_chunk = 0;
  bool last = false;  // the reader found the end of the stream
};

struct PipelineStages {
  std::function<HRESULT(Batch&)> read;
  std::function<HRESULT(Batch&)> transform;
  std::function<HRESULT(Batch&)> write;
};

// Runs the stages until a batch marked last has been written, or a stage
// fails; gives the first failure.
HRESULT RunPipeline(const PipelineStages& stages, std::size_t in_capacity, std::size_t out_capacity);

}  // namespace qel
