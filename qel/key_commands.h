#pragma once
// qel key add|list|remove: the keys the GStreamer elements find by
// themselves. Each gives the exit status.
#include "qel/options.h"

int KeyCommand(const Options& options);
