/*
 * Statuses the component returns, numbered without gaps from 0x8004A001 to 0x8004A016, and a table
 * giving each one a text for users. Each status declared here has exactly one entry in
 * kZRCryptoStatusTexts, so a new status takes the next value and needs its own entry.
 */
#pragma once
// Statuses the Protected-media component returns beyond the system's own.
#include "com/hresult.h"
#include "com/status_text.h"

inline constexpr HRESULT QEL_E_NOT_PROTECTED = MakeStatus(0x8004A001);
inline constexpr HRESULT QEL_E_UNKNOWN_FORMAT = MakeStatus(0x8004A002);
// A key that fails and a header that was changed both return this one status, as its text says, so
// a caller cannot tell them apart.
inline constexpr HRESULT QEL_E_WRONG_KEY = MakeStatus(0x8004A003);
inline constexpr HRESULT QEL_E_CORRUPT = MakeStatus(0x8004A004);
inline constexpr HRESULT QEL_E_TRUNCATED = MakeStatus(0x8004A005);
inline constexpr HRESULT QEL_E_TRAILING_DATA = MakeStatus(0x8004A006);
inline constexpr HRESULT QEL_E_NOT_LOADED = MakeStatus(0x8004A007);
inline constexpr HRESULT QEL_E_NO_KEY = MakeStatus(0x8004A008);
inline constexpr HRESULT QEL_E_SAME_FILE = MakeStatus(0x8004A009);
inline constexpr HRESULT QEL_E_NO_TARGET = MakeStatus(0x8004A00A);
inline constexpr HRESULT QEL_E_SOURCE_CHANGED = MakeStatus(0x8004A00B);
inline constexpr HRESULT QEL_E_TOO_LARGE = MakeStatus(0x8004A00C);
inline constexpr HRESULT QEL_E_CRYPTO = MakeStatus(0x8004A00D);
inline constexpr HRESULT QEL_E_NO_TARGET_FOLDER = MakeStatus(0x8004A00E);
inline constexpr HRESULT QEL_E_TARGET_FOLDER_DENIED = MakeStatus(0x8004A00F);
inline constexpr HRESULT QEL_E_TARGET_IS_FOLDER = MakeStatus(0x8004A010);
// What a file call returns under ZRCRYPTO_KEEP_EXISTING when a file already has the target's name.
inline constexpr HRESULT QEL_E_TARGET_EXISTS = MakeStatus(0x8004A011);
inline constexpr HRESULT QEL_E_TARGET_NOT_FILE = MakeStatus(0x8004A012);
// Rekeying writes a new header for version 2 or 3 files only; a version 1 file gets this status,
// and its text tells the user to decrypt and encrypt again.
inline constexpr HRESULT QEL_E_REKEY_VERSION1 = MakeStatus(0x8004A013);
// Returned when a rekey plan would leave a file with no key text and no recipient, so nothing
// could open it.
inline constexpr HRESULT QEL_E_NOTHING_WOULD_OPEN = MakeStatus(0x8004A014);
// A removed recipient must be one the file has; otherwise the rekey fails with this status.
inline constexpr HRESULT QEL_E_NOT_A_RECIPIENT = MakeStatus(0x8004A015);
// The limit of 16 ways in is stated only in this status's text.
inline constexpr HRESULT QEL_E_TOO_MANY_WAYS = MakeStatus(0x8004A016);

inline constexpr StatusTextEntry kZRCryptoStatusTexts[] = {
    {QEL_E_NOT_PROTECTED, "The file is not a protected media file."},
    {QEL_E_UNKNOWN_FORMAT,
     "The protected media file uses a format version or parameters this program does not support."},
    {QEL_E_WRONG_KEY, "The key does not open this protected media file, or its header has been changed."},
    {QEL_E_CORRUPT, "The protected media file is damaged: part of it failed authentication."},
    {QEL_E_TRUNCATED, "The protected media file is cut short."},
    {QEL_E_TRAILING_DATA, "The protected media file has data appended after its end."},
    {QEL_E_NOT_LOADED, "No protected media file is loaded."},
    {QEL_E_NO_KEY, "No key has been set for the protected media file."},
    {QEL_E_SAME_FILE, "The source and the target are the same file."},
    {QEL_E_NO_TARGET, "The target file name is empty."},
    {QEL_E_SOURCE_CHANGED, "The source file changed while it was being read."},
    {QEL_E_TOO_LARGE, "The file is too large to protect."},
    {QEL_E_CRYPTO, "The cryptographic library failed."},
    {QEL_E_NO_TARGET_FOLDER, "The target's folder does not exist."},
    {QEL_E_TARGET_FOLDER_DENIED, "The target's folder cannot be written to."},
    {QEL_E_TARGET_IS_FOLDER, "The target is a folder."},
    {QEL_E_TARGET_EXISTS, "The target exists."},
    {QEL_E_TARGET_NOT_FILE, "The target exists and is not a regular file."},
    {QEL_E_REKEY_VERSION1,
     "A version 1 protected media file cannot be given new keys: decrypt it, then encrypt it again."},
    {QEL_E_NOTHING_WOULD_OPEN, "That would leave nothing that opens the protected media file."},
    {QEL_E_NOT_A_RECIPIENT, "The protected media file is not for that recipient."},
    {QEL_E_TOO_MANY_WAYS, "A protected media file opens in at most 16 ways."},
};
