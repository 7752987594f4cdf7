#pragma once
// What a target's name stands for. A name that leads through links to a
// descriptor of this process (/dev/stdout, /dev/fd/1, /proc/self/fd/1) is
// that descriptor, not a file to replace; nothing under /dev is a place for
// a media file.
#include <string>

enum class OutputName {
  kFile,
  kStandardOutput,
  kOtherDescriptor,  // of this process, but not standard output
  kUnderDev,
};

OutputName ClassifyOutputName(const std::string& name);
