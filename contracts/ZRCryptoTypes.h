#pragma once
// The Protected-media component's identity and control interface, shared by
// the programs and the component.
#include <cstdint>

#include "com/unknown.h"

inline constexpr CLSID CLSID_ZRCryptoSource = "{96251570-0CEF-4688-B3F7-AA55DA2B5578}"_guid;

// The first bytes of every protected media file.
inline constexpr unsigned char kZRCryptoFileSignature[8] = {0x89, 'Q', 'E', 'L', '\r', '\n', 0x1A, '\n'};

// The source filter's one output pin, and the name a graph knows it by.
inline constexpr const char16_t* kZRCryptoPinName = u"Out";
inline constexpr const char16_t* kZRCryptoFilterName = u"ZRCryptoSource";

// What the header of a loaded protected file says. Only `formatVersion` to
// `scryptP` are checked before a key is set; `plainLength` is authenticated
// by SetKey.
struct ZRCryptoFileInfo {
  std::uint32_t formatVersion;
  char cipher[24];  // NUL-terminated name
  std::uint32_t chunkSize;
  std::uint32_t scryptLog2N;
  std::uint32_t scryptR;
  std::uint32_t scryptP;
  std::int64_t plainLength;
  std::int64_t fileLength;
  std::int64_t statedFileLength;  // what `plainLength` makes the file's length
};

struct IZRCryptoSourceControl : IUnknown {
  static constexpr IID kIid = "{139B6F0F-75DB-43A2-802C-B9EA5101AF42}"_guid;

  // Derives the key for the loaded file and checks it against its header.
  virtual HRESULT SetKey(const char* key) = 0;
  // The loaded file's header facts; needs no key.
  virtual HRESULT GetFileInfo(ZRCryptoFileInfo* info) = 0;
  // Both return once the target is complete, or has been left untouched.
  virtual HRESULT EncryptFile(const char* key, const char* sourcePath, const char* targetPath) = 0;
  virtual HRESULT DecryptFile(const char* key, const char* sourcePath, const char* targetPath) = 0;
  // Progress of the running file call, in KiB of plain media; callable from
  // any thread at any time.
  virtual HRESULT GetProgress(std::int32_t* total, std::int32_t* done) = 0;
};

inline constexpr IID IID_IZRCryptoSourceControl = IZRCryptoSourceControl::kIid;

// For a caller that must end early, as a command line tool on Ctrl-C.
struct IZRCryptoJobControl : IUnknown {
  static constexpr IID kIid = "{EF507B78-8AA7-41F7-9A37-D786A819F13D}"_guid;

  // Callable from any thread. The running file call, and every later one of
  // this object, returns E_ABORT and leaves its target as it was.
  virtual HRESULT CancelFileCalls() = 0;
};

inline constexpr IID IID_IZRCryptoJobControl = IZRCryptoJobControl::kIid;

// A file call's choice for a file already under the target's name.
inline constexpr std::uint32_t ZRCRYPTO_KEEP_EXISTING = 0;  // the call fails with QEL_E_TARGET_EXISTS
inline constexpr std::uint32_t ZRCRYPTO_REPLACE_EXISTING = 1;

// The key as a byte string with its own length, for callers whose keys come
// from files: a key may hold any byte, NUL too, and every byte counts.
struct IZRCryptoKeyBytesControl : IUnknown {
  static constexpr IID kIid = "{5B0E8F36-2C4D-4E61-9A1F-7D3B6C8E2A45}"_guid;

  virtual HRESULT SetKeyBytes(const std::uint8_t* key, std::uint32_t length) = 0;
  // As EncryptFile and DecryptFile; `existing` is one of ZRCRYPTO_*_EXISTING.
  virtual HRESULT EncryptFileWithKeyBytes(const std::uint8_t* key, std::uint32_t length, const char* sourcePath,
                                          const char* targetPath, std::uint32_t existing) = 0;
  virtual HRESULT DecryptFileWithKeyBytes(const std::uint8_t* key, std::uint32_t length, const char* sourcePath,
                                          const char* targetPath, std::uint32_t existing) = 0;
};

inline constexpr IID IID_IZRCryptoKeyBytesControl = IZRCryptoKeyBytesControl::kIid;

// Protected bytes that the caller reads for the component from wherever
// they lie (an upstream element, a range request), at any offset. Called
// from the threads that read the loaded stream.
struct IByteSource : IUnknown {
  static constexpr IID kIid = "{0165D3B5-CEB7-4AC6-B8CF-A940E45112BC}"_guid;

  virtual HRESULT Length(std::int64_t* length) = 0;
  // Reads up to `length` bytes at `position`; fewer only where the source
  // ends.
  virtual HRESULT ReadAt(std::int64_t position, std::int32_t length, std::uint8_t* buffer, std::int32_t* read) = 0;
};

inline constexpr IID IID_IByteSource = IByteSource::kIid;

// A byte source that cannot go everywhere at once (a stream): the reader
// reads ahead of its reads through here, so that a guess never moves the
// stream away from where they are.
struct IByteSourceReadAhead : IUnknown {
  static constexpr IID kIid = "{3F6A2C1E-8B47-4D95-A0E3-5C7B9D2F8E14}"_guid;

  // As ReadAt for bytes the source has or has on their way; E_PENDING
  // where ReadAt would have to move the stream.
  virtual HRESULT ReadAhead(std::int64_t position, std::int32_t length, std::uint8_t* buffer, std::int32_t* read) = 0;
};

inline constexpr IID IID_IByteSourceReadAhead = IByteSourceReadAhead::kIid;

// A byte source that streams (an upstream element that pushes, a web
// server), which a player reads from its start: going to the end first would
// cost a request, and fail from a server that ignores range requests. The
// reader checks the final chunk when the stream reaches it, as it checks
// each chunk before it; nothing unchecked is read either way. No methods:
// that the source has it says all.
struct IByteSourceStream : IUnknown {
  static constexpr IID kIid = "{8C1E5A92-47D3-4B0F-9E26-D5A3F71B0C48}"_guid;
};

inline constexpr IID IID_IByteSourceStream = IByteSourceStream::kIid;

// Loads protected bytes that are not a local file, as Load loads a file.
struct IZRCryptoByteSourceControl : IUnknown {
  static constexpr IID kIid = "{9376B649-CBF6-4B5F-8740-AD1724F6D2D7}"_guid;

  // The filter holds a reference to `source` while it is loaded.
  virtual HRESULT LoadByteSource(IByteSource* source) = 0;
};

inline constexpr IID IID_IZRCryptoByteSourceControl = IZRCryptoByteSourceControl::kIid;

// Which side the last failed file call of this object concerns, for a
// caller that names the file at fault: the statuses are shared by both.
inline constexpr std::uint32_t ZRCRYPTO_FAILED_SOURCE = 0;  // the source, the key or the call
inline constexpr std::uint32_t ZRCRYPTO_FAILED_TARGET = 1;  // writing or naming the target

struct IZRCryptoFailedSide : IUnknown {
  static constexpr IID kIid = "{93A6DB37-B8DB-4C95-9F5B-86CCC02EBB4E}"_guid;

  // One of ZRCRYPTO_FAILED_*, for the last file call; ZRCRYPTO_FAILED_SOURCE
  // when it succeeded.
  virtual HRESULT GetFailedSide(std::uint32_t* side) = 0;
};

inline constexpr IID IID_IZRCryptoFailedSide = IZRCryptoFailedSide::kIid;

// Public-key recipients, and the identities that open files made for them.
// Keys are raw X25519 keys of ZRCRYPTO_X25519_KEY_SIZE bytes, one after another.
inline constexpr std::uint32_t ZRCRYPTO_X25519_KEY_SIZE = 32;
inline constexpr std::uint32_t ZRCRYPTO_STANZA_KEY_TEXT = 1;
inline constexpr std::uint32_t ZRCRYPTO_STANZA_X25519 = 2;

struct IZRCryptoRecipientControl : IUnknown {
  static constexpr IID kIid = "{4C3E9A71-8B25-4F0D-A6E2-19D7C5B83F60}"_guid;

  // The public keys the files this object writes next are also for; none
  // makes key-text files again. A low-order key fails the file call.
  virtual HRESULT SetRecipients(const std::uint8_t* keys, std::uint32_t count) = 0;
  // As EncryptFileWithKeyBytes, for the recipients alone.
  virtual HRESULT EncryptFileForRecipients(const char* sourcePath, const char* targetPath, std::uint32_t existing) = 0;
  // The secret keys every open of this object tries before any key text.
  virtual HRESULT SetIdentities(const std::uint8_t* secrets, std::uint32_t count) = 0;
  // As SetKey and DecryptFileWithKeyBytes, with the identities alone.
  virtual HRESULT SetKeyFromIdentities() = 0;
  virtual HRESULT DecryptFileWithIdentities(const char* sourcePath, const char* targetPath, std::uint32_t existing) = 0;
  // The loaded file's ways in, which need no key: stanza `index`'s kind and,
  // for a recipient, its public key; S_FALSE past the last one.
  virtual HRESULT GetStanza(std::uint32_t index, std::uint32_t* kind, std::uint8_t* recipient) = 0;
};

inline constexpr IID IID_IZRCryptoRecipientControl = IZRCryptoRecipientControl::kIid;

// What a rekey does with the key text: keep the one there, put the new one
// in its place, or remove it.
inline constexpr std::uint32_t ZRCRYPTO_KEY_TEXT_KEEP = 0;
inline constexpr std::uint32_t ZRCRYPTO_KEY_TEXT_REPLACE = 1;
inline constexpr std::uint32_t ZRCRYPTO_KEY_TEXT_REMOVE = 2;

// Gives a version 2 or 3 file other keys by writing its header anew; the
// payload's bytes stay as they are. The recipients of SetRecipients are
// added, and the identities of SetIdentities are tried first, as a decrypt
// tries them.
struct IZRCryptoRekeyControl : IUnknown {
  static constexpr IID kIid = "{D2A7E5C3-6F18-4B9A-8E04-3C71B9F2A6D8}"_guid;

  // For the rekeys that follow: `keyText` is one of ZRCRYPTO_KEY_TEXT_*,
  // with the new key for REPLACE; `removed` are recipients each file must
  // have and loses.
  virtual HRESULT SetRekeyPlan(std::uint32_t keyText, const std::uint8_t* newKey, std::uint32_t newKeyLength,
                               const std::uint8_t* removed, std::uint32_t removedCount) = 0;
  // Opens `path` with the old key (or the identities alone) and replaces
  // it in one step; a file that nothing would open is refused.
  virtual HRESULT RekeyFileWithKeyBytes(const std::uint8_t* key, std::uint32_t length, const char* path) = 0;
  virtual HRESULT RekeyFileWithIdentities(const char* path) = 0;
};

inline constexpr IID IID_IZRCryptoRekeyControl = IZRCryptoRekeyControl::kIid;
