#include "ui/key_setting.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <optional>
#include <stdexcept>

#include "ui/application.h"

namespace {

constexpr char kSettingName[] = "defaultKey";
constexpr char kSettingStart[] = "defaultKey=";
// What a QLineEdit holds at most, by default; a longer text would be cut.
constexpr int kFieldLength = 32767;

// Where QSettings("qel", NAME) keeps its file.
QString SettingsFile(const QString& name) {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/qel/" + name + ".conf";
}

// Why the key written as `value` cannot be taken whole, or nothing.
std::optional<QString> Unfit(const QByteArray& value) {
  if (QString::fromUtf8(value).toUtf8() != value) return "the key is not UTF-8 text";
  for (const char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "the key holds a control character";
  }
  if (QString::fromUtf8(value).size() > kFieldLength) return "the key is longer than the key field takes";
  return std::nullopt;
}

// A line that names the setting, maybe otherwise than as "defaultKey=...",
// which other readers would take as the setting too.
bool NamesTheSetting(const QByteArray& line) {
  const auto equals = line.indexOf('=');
  return equals >= 0 && line.left(equals).trimmed() == kSettingName;
}

struct KeyLine {
  std::optional<QString> key;
  int line = 0;
  QString refused;  // why, when the key cannot be taken
};

// The setting in `text`, among the lines outside any group but [General].
KeyLine FindKeyLine(QByteArray text) {
  if (text.startsWith("\xef\xbb\xbf")) text.remove(0, 3);  // an editor's byte order mark
  KeyLine found;
  bool general = true;
  int number = 0;
  for (const QByteArray& line : text.split('\n')) {
    ++number;
    if (line.startsWith('[')) general = line.trimmed() == "[General]";
    if (!general || !NamesTheSetting(line)) continue;
    if (!line.startsWith(kSettingStart)) return {std::nullopt, number, "write it as defaultKey=KEY"};
    if (found.key) return {std::nullopt, number, "the key is set a second time"};
    const QByteArray value = line.mid(sizeof kSettingStart - 1);
    if (auto why = Unfit(value)) return {std::nullopt, number, *why};
    found = {QString::fromUtf8(value), number, {}};
  }
  return found;
}

// The key the file of `name` sets; nothing when it sets none, or when it is
// refused, which the user is told.
std::optional<QString> KeyOfFile(const QString& name, bool& refused) {
  QFile file(SettingsFile(name));
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) {
    refused = true;
    TApplication::HandleException(
        std::runtime_error(QString("%1 cannot be read: %2. The key field starts with the demo key.")
                               .arg(file.fileName(), file.errorString())
                               .toStdString()));
    return std::nullopt;
  }
  const KeyLine found = FindKeyLine(file.readAll());
  if (found.refused.isEmpty()) return found.key;
  refused = true;
  TApplication::HandleException(
      std::runtime_error(QString("The key in %1, line %2, is not taken: %3. The key field starts with the demo key.")
                             .arg(file.fileName())
                             .arg(found.line)
                             .arg(found.refused)
                             .toStdString()));
  return std::nullopt;
}

}  // namespace

QString DefaultKeyText(const QString& program) {
  for (const QString& name : {QString("qel"), program}) {
    bool refused = false;
    if (auto key = KeyOfFile(name, refused)) return *key;
    if (refused) break;
  }
  return kZRCryptoDemoKey;
}
