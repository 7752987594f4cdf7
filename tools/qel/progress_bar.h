#pragma once
// Runs a file call of the component on a worker thread and, when standard
// error is a terminal, draws its progress there.
#include <functional>
#include <string>

#include "common/ZRCryptoTypes.h"

HRESULT RunWithProgress(IZRCryptoSourceControl* component, const std::string& label,
                        const std::function<HRESULT()>& call);
