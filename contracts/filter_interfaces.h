#pragma once
// The filter-graph interfaces: filters with pins, a graph that renders a pin
// into a playing pipeline, and the byte-stream reader a source pin offers.
#include <cstdint>

#include "com/text.h"
#include "com/unknown.h"

inline constexpr CLSID CLSID_FilterGraph = "{E436EBB3-524F-11CE-9F53-0020AF0BA770}"_guid;

struct IBaseFilter;

// Format of a stream; the source filters here take none.
struct AM_MEDIA_TYPE;

struct IPin : IUnknown {
  static constexpr IID kIid = "{56A86891-0AD4-11CE-B03A-0020AF0BA770}"_guid;

  // The filter that owns this pin, with a new reference.
  virtual HRESULT QueryFilter(IBaseFilter** filter) = 0;
};

struct IBaseFilter : IUnknown {
  static constexpr IID kIid = "{56A86895-0AD4-11CE-B03A-0020AF0BA770}"_guid;

  virtual HRESULT FindPin(const OLECHAR* id, IPin** pin) = 0;
};

struct IFileSourceFilter : IUnknown {
  static constexpr IID kIid = "{56A868A6-0AD4-11CE-B03A-0020AF0BA770}"_guid;

  virtual HRESULT Load(const OLECHAR* fileName, const AM_MEDIA_TYPE* mediaType) = 0;
};

// Random access to the bytes a source pin delivers. Callable from any thread.
struct IByteStreamReader : IUnknown {
  static constexpr IID kIid = "{5B2E1C8A-3F4D-4E6B-9A71-0C8D2E5F4A13}"_guid;

  // `total` is the stream's length; `available` what can be read now.
  virtual HRESULT Length(std::int64_t* total, std::int64_t* available) = 0;
  // Reads up to `length` bytes at `position`; S_FALSE when fewer were left.
  // A failed read delivers nothing.
  virtual HRESULT SyncRead(std::int64_t position, std::int32_t length, std::uint8_t* buffer, std::int32_t* read) = 0;
};

struct IGraphBuilder : IUnknown {
  static constexpr IID kIid = "{56A868A9-0AD4-11CE-B03A-0020AF0BA770}"_guid;

  virtual HRESULT AddFilter(IBaseFilter* filter, const OLECHAR* name) = 0;
  // Builds decoders and renderers behind the pin and prerolls them.
  virtual HRESULT Render(IPin* pin) = 0;
};

struct IMediaControl : IUnknown {
  static constexpr IID kIid = "{56A868B1-0AD4-11CE-B03A-0020AF0BA770}"_guid;

  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
};

inline constexpr IID IID_IPin = IPin::kIid;
inline constexpr IID IID_IBaseFilter = IBaseFilter::kIid;
inline constexpr IID IID_IFileSourceFilter = IFileSourceFilter::kIid;
inline constexpr IID IID_IByteStreamReader = IByteStreamReader::kIid;
inline constexpr IID IID_IGraphBuilder = IGraphBuilder::kIid;
inline constexpr IID IID_IMediaControl = IMediaControl::kIid;
