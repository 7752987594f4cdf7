#pragma once
// The parsers, decoders and renderers behind a source element: decodebin,
// then per stream a converter and a sink. Shared by the filter graph and by
// the reference pipelines of the tests and benchmarks.
#include <gst/gst.h>

#include <atomic>

struct DecodeChain {
  GstElement* pipeline = nullptr;  // not owned
  std::atomic<int> rendered_streams{0};
  std::atomic<int> undecodable_streams{0};
};

// Adds decodebin behind `source` (already in `pipeline`); `chain` must live
// as long as the pipeline.
bool AttachDecodeChain(GstElement* pipeline, GstElement* source, DecodeChain& chain);
