#include "ui/key_setting.h"

#include <QSettings>

#include "contracts/ZRCryptoTypes.h"

QString DefaultKeyText(const QString& program) {
  const QSettings settings("qel", program);
  return settings.value("defaultKey", kZRCryptoDemoKey).toString();
}
