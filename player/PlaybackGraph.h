#pragma once
// The player's filter graph around the Protected-media component's filter:
// built and started by Open, driven by Play, Pause and Stop, released by
// Teardown. Every failed call raises EDirectShowException.
#include <QString>

#include "com/com_ref.h"
#include "contracts/ZRCryptoTypes.h"
#include "contracts/filter_interfaces.h"

class PlaybackGraph {
 public:
  PlaybackGraph() = default;
  PlaybackGraph(const PlaybackGraph&) = delete;
  PlaybackGraph& operator=(const PlaybackGraph&) = delete;
  ~PlaybackGraph() { Teardown(); }

  void Open(const QString& fileName, const QString& keyText);
  void Play();
  void Pause();
  void Stop();
  // Stops without checking, then releases everything; never raises.
  void Teardown();

  static HRESULT CheckGraphResult(HRESULT status);

  bool IsOpen() const { return static_cast<bool>(FMediaControl); }

 private:
  ComRef<IGraphBuilder> FGraph;
  ComRef<IMediaControl> FMediaControl;
  ComRef<IFileSourceFilter> FFileSource;
  ComRef<IBaseFilter> FSourceFilter;
  ComRef<IZRCryptoSourceControl> FCryptoControl;
  ComRef<IPin> FOutPin;
};
