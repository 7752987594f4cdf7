// The VLC module "qel": a stream filter that VLC puts above any source
// whose bytes begin with the protected file's magic. It decrypts through the
// component's reader and gives VLC the plain stream with its length, so that
// VLC's own demuxers, seeking and duration work as for the plain file.
#include <vlc_common.h>
#include <vlc_plugin.h>
#include <vlc_stream.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "client/component_statuses.h"
#include "client/protected_stream.h"
#include "com/apartment.h"
#include "contracts/ZRCryptoTypes.h"
#include "vlc/module_keys.h"
#include "vlc/vlc_byte_source.h"

namespace {

struct Filter {
  ProtectedStream opened;
  uint64_t plain_length = 0;
  uint64_t position = 0;
  // A failed read ends the stream: demuxers read the same bytes again
  // after an error, each time unsealing their chunk again.
  bool failed = false;
};

Filter* FilterOf(stream_t* stream) { return static_cast<Filter*>(stream->p_sys); }

ssize_t Read(stream_t* stream, void* buffer, size_t length) {
  Filter& filter = *FilterOf(stream);
  if (filter.failed || filter.position >= filter.plain_length) return 0;
  const auto wanted = static_cast<std::int32_t>(std::min<uint64_t>(
      {length, filter.plain_length - filter.position, uint64_t{std::numeric_limits<std::int32_t>::max()}}));
  std::int32_t read = wanted;  // skipped, when VLC gives no buffer
  if (buffer) {
    const HRESULT hr = filter.opened.reader->SyncRead(static_cast<std::int64_t>(filter.position), wanted,
                                                      static_cast<std::uint8_t*>(buffer), &read);
    if (FAILED(hr)) {
      ShowStatusError(stream, hr);
      filter.failed = true;
      return -1;
    }
  }
  filter.position += static_cast<uint64_t>(read);
  return read;
}

// Costs nothing until the next read, which reads the chunk that holds it.
int Seek(stream_t* stream, uint64_t offset) {
  FilterOf(stream)->position = offset;
  return VLC_SUCCESS;
}

int Control(stream_t* stream, int query, va_list args) {
  switch (query) {
    case STREAM_CAN_SEEK:
    case STREAM_CAN_FASTSEEK:
    case STREAM_CAN_PAUSE:
    case STREAM_CAN_CONTROL_PACE:
    case STREAM_GET_PTS_DELAY:
    case STREAM_SET_PAUSE_STATE:
      return vlc_stream_vaControl(stream->p_source, query, args);
    case STREAM_GET_SIZE:
      *va_arg(args, uint64_t*) = FilterOf(stream)->plain_length;
      return VLC_SUCCESS;
    default:  // the source's content type, title or tags are not the plain stream's
      return VLC_EGENERIC;
  }
}

bool HasMagic(stream_t* source) {
  const uint8_t* start = nullptr;
  const auto size = sizeof(kZRCryptoFileSignature);
  return vlc_stream_Peek(source, &start, size) == static_cast<ssize_t>(size) &&
         std::memcmp(start, kZRCryptoFileSignature, size) == 0;
}

// Loads the source into the component and opens it with the first key that
// fits; tells the user what went wrong.
HRESULT OpenProtected(stream_t* stream, Filter& filter) {
  CoInitialize();  // to activate the component; its objects are free-threaded
  HRESULT hr = LoadProtectedByteSource(MakeComObject<VlcByteSource>(stream->p_source).Get(), filter.opened);
  CoUninitialize();
  if (FAILED(hr)) {
    ShowStatusError(stream, hr);
    return hr;
  }
  hr = UnlockForVlc(stream, filter.opened);
  std::int64_t total = 0, available = 0;
  if (SUCCEEDED(hr)) hr = filter.opened.reader->Length(&total, &available);
  if (FAILED(hr)) return hr;
  filter.plain_length = static_cast<uint64_t>(total);
  return S_OK;
}

int Open(vlc_object_t* object) {
  auto* stream = reinterpret_cast<stream_t*>(object);
  if (!HasMagic(stream->p_source)) return VLC_EGENERIC;
  RegisterComponentStatusTexts();
  auto* filter = new (std::nothrow) Filter;
  if (!filter) return VLC_ENOMEM;
  if (FAILED(OpenProtected(stream, *filter))) {
    delete filter;
    return VLC_EGENERIC;
  }
  stream->p_sys = filter;
  stream->pf_read = Read;
  stream->pf_seek = Seek;
  stream->pf_control = Control;
  return VLC_SUCCESS;
}

void Close(vlc_object_t* object) { delete FilterOf(reinterpret_cast<stream_t*>(object)); }

}  // namespace

// clang-format off
vlc_module_begin()
  set_shortname("qel")
  set_description("Protected media files (.qel)")
  set_category(CAT_INPUT)
  set_subcategory(SUBCAT_INPUT_STREAM_FILTER)
  set_capability("stream_filter", 30)
  set_callbacks(Open, Close)
vlc_module_end()
