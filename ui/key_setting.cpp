#include "ui/key_setting.h"

#include <QSettings>

#include "contracts/ZRCryptoTypes.h"

namespace {

constexpr char kDefaultKey[] = "defaultKey";

}  // namespace

QString DefaultKeyText(const QString& program) {
  const QSettings shared("qel", "qel");
  if (shared.contains(kDefaultKey)) return shared.value(kDefaultKey).toString();
  const QSettings own("qel", program);
  return own.value(kDefaultKey, kZRCryptoDemoKey).toString();
}
