#pragma once
// qel keygen [LABEL]: a new X25519 identity, kept in the key store as keys
// are, and its recipient printed for whoever protects files for it.
#include "qel/options.h"

int KeygenCommand(const Options& options);
