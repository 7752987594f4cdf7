#include "graph/sinks.h"

#include <mutex>

namespace {
std::mutex factory_lock;
SinkFactory installed_factory;
}  // namespace

void SetSinkFactory(SinkFactory factory) {
  std::lock_guard hold(factory_lock);
  installed_factory = std::move(factory);
}

GstElement* MakeSink(StreamKind kind) {
  {
    std::lock_guard hold(factory_lock);
    if (installed_factory) return installed_factory(kind);
  }
  return gst_element_factory_make(kind == StreamKind::Audio ? "autoaudiosink" : "autovideosink", nullptr);
}
