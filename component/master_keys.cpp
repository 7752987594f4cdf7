/*
 * Caches scrypt master keys by key text, salt and work factors at two levels: each object holds up
 * to kMaxHeld entries, and a process-wide list of weak pointers lets objects alive at the same
 * time find each other's. Reading looks in the object's own entries, then the shared list, and
 * derives only when both miss. Writing reuses a held entry marked for writing, so one object's
 * files share a salt, and otherwise draws a fresh salt and derives. An entry's key text and master
 * key last while any object holds the entry.
 */
#include "component/master_keys.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "com/undumped_memory.h"
#include "component/key_schedule.h"

namespace qel {

// The key text and master key are on pages a core dump leaves out: they live
// as long as a job, or a player's open file, in processes that may dump.
struct MasterKeys::Entry {
  UndumpedText key_text;
  Salt salt{};
  KdfParams kdf;
  bool writing = false;  // the salt of an object's new files
  std::shared_ptr<const SecretKey> master;

  bool Matches(std::string_view text, const Salt* wanted_salt, const KdfParams& wanted_kdf) const {
    // A null wanted salt asks for a writing entry whatever its salt; lengths are compared first so
    // CRYPTO_memcmp reads only texts of equal size.
    const bool salt_fits = wanted_salt ? *wanted_salt == salt : writing;
    return salt_fits && kdf == wanted_kdf && key_text.size() == text.size() &&
           CRYPTO_memcmp(key_text.data(), text.data(), text.size()) == 0;
  }
};

namespace {

// Enough for the salts of a few jobs; the oldest goes first.
constexpr std::size_t kMaxHeld = 16;

// Every object's entries, as long as some object holds them.
std::mutex live_lock;
std::vector<std::weak_ptr<const MasterKeys::Entry>> live;

std::shared_ptr<const MasterKeys::Entry> FindLive(std::string_view key_text, const Salt& salt, const KdfParams& kdf) {
  std::lock_guard hold(live_lock);
  // Expired entries are dropped here, the only place the shared list shrinks.
  std::erase_if(live, [](const auto& entry) { return entry.expired(); });
  for (const auto& weak : live) {
    // The entry is locked before matching, so one freed since the pruning is skipped.
    if (auto entry = weak.lock(); entry && entry->Matches(key_text, &salt, kdf)) return entry;
  }
  return nullptr;
}

void AddLive(const std::shared_ptr<const MasterKeys::Entry>& entry) {
  std::lock_guard hold(live_lock);
  live.push_back(entry);
}

}  // namespace

std::shared_ptr<const MasterKeys::Entry> MasterKeys::Held(std::string_view key_text, const Salt* salt,
                                                          const KdfParams& kdf) {
  std::lock_guard hold(lock_);
  // Searched newest first, so among several writing entries for one key text and kdf the latest
  // salt wins.
  const auto found = std::find_if(held_.rbegin(), held_.rend(),
                                  [&](const auto& entry) { return entry->Matches(key_text, salt, kdf); });
  return found == held_.rend() ? nullptr : *found;
}

std::shared_ptr<const SecretKey> MasterKeys::ForReading(std::string_view key_text, const Salt& salt,
                                                        const KdfParams& kdf) {
  if (auto entry = Held(key_text, &salt, kdf)) return entry->master;
  if (auto entry = FindLive(key_text, salt, kdf)) {
    // Held here so the entry outlives the object that derived it while this one still uses it.
    Hold(entry);
    return entry->master;
  }
  return Derive(key_text, salt, kdf, false);
}

std::shared_ptr<const SecretKey> MasterKeys::ForWriting(std::string_view key_text, const KdfParams& kdf, Salt& salt) {
  if (auto entry = Held(key_text, nullptr, kdf)) {
    salt = entry->salt;
    return entry->master;
  }
  // A failed draw returns null before any derivation is paid for.
  if (!RandomBytes(salt)) return nullptr;
  return Derive(key_text, salt, kdf, true);
}

std::shared_ptr<const SecretKey> MasterKeys::Derive(std::string_view key_text, const Salt& salt, const KdfParams& kdf,
                                                    bool writing) {
  // The master key lives on undumped pages and is shared with callers, so it lasts as long as any
  // holder.
  auto master = std::allocate_shared<SecretKey>(UndumpedAllocator<SecretKey>());
  if (!DeriveMasterKey(key_text, salt, kdf, *master)) return nullptr;
  auto entry = std::make_shared<Entry>();
  entry->key_text.assign(key_text.begin(), key_text.end());
  entry->salt = salt;
  entry->kdf = kdf;
  entry->writing = writing;
  entry->master = master;
  AddLive(entry);
  Hold(entry);
  // Taken only after Hold returns, since Hold locks the same non-recursive mutex.
  std::lock_guard hold(lock_);
  ++derived_;
  return master;
}

void MasterKeys::Hold(std::shared_ptr<const Entry> entry) {
  std::lock_guard hold(lock_);
  // At kMaxHeld the oldest entry goes, which frees its secrets when no other object holds it.
  if (held_.size() == kMaxHeld) held_.erase(held_.begin());
  held_.push_back(std::move(entry));
}

void MasterKeys::SetIdentities(Identities identities, bool alone) {
  std::lock_guard hold(lock_);
  identities_ = std::move(identities);
  identities_alone_ = alone;
}

MasterKeys::Identities MasterKeys::identities() const {
  std::lock_guard hold(lock_);
  return identities_;
}

bool MasterKeys::identities_alone() const {
  std::lock_guard hold(lock_);
  return identities_alone_;
}

int MasterKeys::derived() const {
  std::lock_guard hold(lock_);
  return derived_;
}

}  // namespace qel
