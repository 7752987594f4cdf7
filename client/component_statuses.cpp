/*
 * Hands the component's status texts to the shared status-text registry.
 */
#include "client/component_statuses.h"

#include "com/status_text.h"
#include "contracts/zr_crypto_status.h"

void RegisterComponentStatusTexts() { RegisterStatusTexts(kZRCryptoStatusTexts); }
