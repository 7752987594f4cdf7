#pragma once
// The protected bytes an upstream element pushes (souphttpsrc, queue2), as
// the component's byte source with random access: a read waits for the
// bytes when they are on their way, and any other read asks upstream to
// seek there, which over HTTP is one range request; a read ahead never
// does, so that a guess made before a seek does not pull the stream back.
// A window of the bytes last pushed is kept; upstream waits while it is
// full. The stream is read on from its start, the reader checking the
// final chunk when it comes, so a server that takes no range request plays.
#include <gst/gst.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "com/com_object.h"
#include "contracts/ZRCryptoTypes.h"

class StreamByteSource final : public ComObject<IByteSource, IByteSourceReadAhead, IByteSourceStream> {
 public:
  explicit StreamByteSource(GstPad* sink_pad);

  // On upstream's streaming thread, from the sink pad's chain and events.
  GstFlowReturn Take(GstBuffer* buffer);
  void StartFlush();
  void StopFlush();
  void StartSegment(guint64 offset);
  void End();

  // Reads waiting now or later end with E_ABORT until Resume: for the
  // element's own seeks and stops.
  void Interrupt();
  void Resume();

  HRESULT Length(std::int64_t* length) override;
  HRESULT ReadAt(std::int64_t position, std::int32_t length, std::uint8_t* buffer, std::int32_t* read) override;
  HRESULT ReadAhead(std::int64_t position, std::int32_t length, std::uint8_t* buffer, std::int32_t* read) override;

 private:
  ~StreamByteSource() override;

  enum class Next { kServe, kWait, kSeek };
  enum class Seeks { kAllowed, kRefused };
  HRESULT Read(std::int64_t position, std::int32_t length, std::uint8_t* buffer, std::int32_t* read, Seeks seeks);
  Next NextStep(guint64 position, guint length) const;
  std::int32_t Serve(guint64 position, guint length, std::uint8_t* buffer);
  void DropBefore(guint64 position);
  bool SeekUpstream(guint64 position);

  GstPad* const pad_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> window_;  // the bytes from `base_` on
  guint64 base_ = 0;
  bool flushing_ = false;
  bool ended_ = false;
  bool seeking_ = false;  // a seek asked for, its segment not yet come
  bool interrupted_ = false;
  std::multiset<guint64> reading_;  // where the reads under way start
  guint64 served_before_ = 0;       // where the read served last started
  int waiting_ahead_ = 0;           // reads waiting for bytes on their way
};
