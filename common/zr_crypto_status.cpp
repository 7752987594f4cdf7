/*
 * Maps the component's own statuses to texts and builds the description of any status. The
 * component's text is tried first, then the system's, then a generic one naming the code in
 * hexadecimal. An empty text means a status is not the component's, so none of the listed texts
 * may be empty.
 */
#include "common/zr_crypto_status.h"

std::string ZRCryptoStatusText(HRESULT hr) {
  switch (hr) {
    case QEL_E_NOT_PROTECTED:
      return "The file is not a protected media file.";
    case QEL_E_UNKNOWN_FORMAT:
      return "The protected media file uses a format version or parameters this program does not support.";
    case QEL_E_WRONG_KEY:
      return "The key does not open this protected media file, or its header has been changed.";
    case QEL_E_CORRUPT:
      return "The protected media file is damaged: part of it failed authentication.";
    case QEL_E_TRUNCATED:
      return "The protected media file is cut short.";
    case QEL_E_TRAILING_DATA:
      return "The protected media file has data appended after its end.";
    case QEL_E_NOT_LOADED:
      return "No protected media file is loaded.";
    case QEL_E_NO_KEY:
      return "No key has been set for the protected media file.";
    case QEL_E_SAME_FILE:
      return "The source and the target are the same file.";
    case QEL_E_NO_TARGET:
      return "The target file name is empty.";
    case QEL_E_SOURCE_CHANGED:
      return "The source file changed while it was being read.";
    case QEL_E_TOO_LARGE:
      return "The file is too large to protect.";
    case QEL_E_CRYPTO:
      return "The cryptographic library failed.";
    case QEL_E_NO_TARGET_FOLDER:
      return "The target's folder does not exist.";
    case QEL_E_TARGET_FOLDER_DENIED:
      return "The target's folder cannot be written to.";
    case QEL_E_TARGET_IS_FOLDER:
      return "The target is a folder.";
  }
  // Any status not listed above gives an empty text, which DescribeStatus reads as not the
  // component's.
  return {};
}

std::string DescribeStatus(HRESULT hr) {
  // The component's texts are looked up before the system's, so a code both know gets the
  // component's wording.
  if (std::string text = ZRCryptoStatusText(hr); !text.empty()) return text;
  if (std::string text = SystemStatusText(hr); !text.empty()) return text;
  return "Error 0x" + StatusHex(hr) + ".";
}
