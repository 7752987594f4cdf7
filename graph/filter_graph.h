#pragma once
// The filter graph manager: keeps the filters added to it and turns the
// rendering of a source pin into a GStreamer pipeline that it runs, pauses
// and stops.
#include <gst/gst.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "com/com_object.h"
#include "contracts/filter_interfaces.h"
#include "graph/decode_chain.h"

// Starts GStreamer and makes the filter graph manager a class of the process
// with its statuses named; first thing in main. This form takes GStreamer's
// own options (--gst-debug-level and the rest) out of a program's arguments.
void StartMediaLayer(int& argc, char**& argv);
// For a host with no arguments of GStreamer's.
void StartMediaLayer();

// How many filter graph managers exist in the process.
int LiveFilterGraphs();

class FilterGraph final : public ComObject<IGraphBuilder, IMediaControl> {
 public:
  FilterGraph();

  HRESULT AddFilter(IBaseFilter* filter, const OLECHAR* name) override;
  HRESULT Render(IPin* pin) override;

  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;

 private:
  ~FilterGraph() override;

  bool Contains(IBaseFilter* filter) const;
  HRESULT BuildPipeline(IByteStreamReader* reader);
  HRESULT WaitForPreroll();
  void DiscardPipeline();
  HRESULT ChangeState(GstState state);
  // After the user closed the video window, or with `failed_too` after the
  // stream failed: back to the start, ready to play again; false when
  // neither happened.
  bool RestartIfHalted(bool failed_too);
  // The failure a stream reported, or S_OK.
  HRESULT StreamStatus();
  // The same, forgotten once told.
  HRESULT TakeStreamStatus();
  static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer self);
  static HRESULT StreamFailure(GstMessage* error);

  std::map<std::u16string, ComRef<IBaseFilter>> filters_;
  GstElement* pipeline_ = nullptr;
  DecodeChain chain_;

  // Filled from streaming threads through the bus.
  std::mutex bus_lock_;
  std::condition_variable bus_changed_;
  bool prerolled_ = false;
  HRESULT stream_status_ = S_OK;
  bool window_closed_ = false;  // the user closed the video output's window
};
