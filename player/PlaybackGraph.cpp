/*
 * Builds and drives a DirectShow filter graph that plays one protected file. Open tears down any
 * previous graph, creates the graph manager and the component's source filter, loads the file,
 * sets the key, adds the filter, renders its output pin and runs. Each status goes through
 * CheckGraphResult, and Play, Pause and Stop do nothing until a graph is open.
 */
#include "player/PlaybackGraph.h"

#include "com/activation.h"
#include "graph/directshow_error.h"

namespace {
// The graph manager and the source filter are created only as in-process objects.
constexpr unsigned kInProcess = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
}

HRESULT PlaybackGraph::CheckGraphResult(HRESULT status) { return DSCheck(status); }

// Nothing is rolled back when a step fails: the next Open or the window's
// close releases what was obtained.
void PlaybackGraph::Open(const QString& fileName, const QString& keyText) {
  Teardown();
  CheckGraphResult(CoCreateInstance(CLSID_FilterGraph, nullptr, kInProcess, IID_IGraphBuilder, FGraph.PutVoid()));
  CheckGraphResult(FGraph.As(FMediaControl));
  CheckGraphResult(
      CoCreateInstance(CLSID_ZRCryptoSource, nullptr, kInProcess, IID_IBaseFilter, FSourceFilter.PutVoid()));
  CheckGraphResult(FSourceFilter.As(FFileSource));
  CheckGraphResult(FFileSource->Load(fileName.toStdU16String().c_str(), nullptr));
  CheckGraphResult(FSourceFilter.As(FCryptoControl));
  CheckGraphResult(FCryptoControl->SetKey(keyText.toUtf8().constData()));
  CheckGraphResult(FSourceFilter->FindPin(kZRCryptoPinName, FOutPin.Put()));
  CheckGraphResult(FGraph->AddFilter(FSourceFilter.Get(), kZRCryptoFilterName));
  CheckGraphResult(FGraph->Render(FOutPin.Get()));
  CheckGraphResult(FMediaControl->Run());
}

void PlaybackGraph::Play() {
  if (FMediaControl) CheckGraphResult(FMediaControl->Run());
}

void PlaybackGraph::Pause() {
  if (FMediaControl) CheckGraphResult(FMediaControl->Pause());
}

void PlaybackGraph::Stop() {
  if (FMediaControl) CheckGraphResult(FMediaControl->Stop());
}

void PlaybackGraph::Teardown() {
  // Stop's result goes unchecked so that Teardown cannot raise; releasing every reference
  // afterwards leaves IsOpen false.
  if (FMediaControl) FMediaControl->Stop();
  FCryptoControl = nullptr;
  FSourceFilter = nullptr;
  FOutPin = nullptr;
  FFileSource = nullptr;
  FMediaControl = nullptr;
  FGraph = nullptr;
}
