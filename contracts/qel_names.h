#pragma once
// How a protected file is named beside its plain file, and typed as a
// stream (GStreamer's caps, the desktop's MIME type), wherever it is met.
#include <cstddef>

#define QEL_MEDIA_TYPE "application/x-qel"  // a literal, for GStreamer's static caps

inline constexpr char kQelSuffix[] = ".qel";
inline constexpr std::size_t kQelSuffixLength = sizeof kQelSuffix - 1;
inline constexpr char kQelMediaType[] = QEL_MEDIA_TYPE;
