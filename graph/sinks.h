#pragma once
// Where rendered streams go. The programs use the system's default sinks;
// tests and benchmarks install sinks they can read.
#include <gst/gst.h>

#include <functional>
#include <string>
#include <vector>

enum class StreamKind { Audio, Video };

// Makes a new sink element for one stream, or null to refuse the stream.
using SinkFactory = std::function<GstElement*(StreamKind)>;

// Replaces the sinks of graphs rendered from now on; an empty factory goes
// back to the system's sinks.
void SetSinkFactory(SinkFactory factory);
// The installed factory's sink, or the system's output for the stream: the
// first, in the system's order, that opens, chosen once for the session.
GstElement* MakeSink(StreamKind kind);

// The system's outputs for a kind of stream, best first; with a display
// server running, less those that need the console.
std::vector<std::string> CandidateOutputs(StreamKind kind, bool display_server);
