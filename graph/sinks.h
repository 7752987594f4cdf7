#pragma once
// Where rendered streams go. The programs use the system's default sinks;
// tests and benchmarks install sinks they can read.
#include <gst/gst.h>

#include <functional>

enum class StreamKind { Audio, Video };

// Makes a new sink element for one stream, or null to refuse the stream.
using SinkFactory = std::function<GstElement*(StreamKind)>;

// Replaces the sinks of graphs rendered from now on; an empty factory goes
// back to the system's sinks.
void SetSinkFactory(SinkFactory factory);
GstElement* MakeSink(StreamKind kind);
