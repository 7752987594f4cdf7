#include "component/unsealed_chunks.h"

#include <algorithm>

#include "contracts/zr_crypto_status.h"

namespace qel {

namespace {

// Enough for the chunks unsealed at once by a reader, the helper and a few
// more readers, as the cache lets go of as many.
constexpr std::size_t kSpareChunks = 4;

}  // namespace

// The buffers of chunks the cache let go of, for the next chunks unsealed.
// A chunk is written whole before it is read, so a buffer that goes from one
// chunk to the next needs neither a wipe nor the allocator, which with the
// page faults of fresh buffers took about a sixth of the CPU of reading
// through the cache. They are wiped as they are freed, once the cache and
// its last entry are gone.
class UnsealedChunks::SpareBuffers {
 public:
  // Giving back, from an entry's destructor, never allocates.
  SpareBuffers() { buffers_.reserve(kSpareChunks); }
  PlainBuffer Take(std::size_t length) {
    PlainBuffer buffer;
    {
      std::lock_guard hold(lock_);
      if (!buffers_.empty()) {
        buffer = std::move(buffers_.back());
        buffers_.pop_back();
      }
    }
    buffer.resize(length);
    return buffer;
  }
  // A final chunk's shorter buffer goes, wiped.
  void GiveBack(PlainBuffer buffer) {
    if (buffer.capacity() < kChunkSize) return;
    std::lock_guard hold(lock_);
    if (buffers_.size() < kSpareChunks) buffers_.push_back(std::move(buffer));
  }

 private:
  std::mutex lock_;
  std::vector<PlainBuffer> buffers_;
};

struct UnsealedChunks::Entry {
  Entry(std::uint64_t index, std::shared_ptr<SpareBuffers> spare) : index(index), spare(std::move(spare)) {}
  // The last holder, the cache or a thread copying out of it, gives the
  // buffer back.
  ~Entry() { spare->GiveBack(std::move(plain)); }
  const std::uint64_t index;
  const std::shared_ptr<SpareBuffers> spare;
  bool unsealing = true;  // by the thread that claimed it
  bool unread = false;    // unsealed ahead of a reader that has not come to it
  HRESULT status = S_OK;
  std::uint64_t last_used = 0;
  PlainBuffer plain;
};

UnsealedChunks::UnsealedChunks(const SealedChunks& chunks, const SecretKey& payload_key, const NoncePrefix& prefix)
    : chunks_(chunks),
      count_(ChunkCount(chunks.plain_length)),
      keyed_(payload_key, prefix),
      spare_(std::make_shared<SpareBuffers>()) {}

UnsealedChunks::~UnsealedChunks() {
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
  }
  wanted_.notify_all();
  if (helper_.joinable()) helper_.join();
}

HRESULT UnsealedChunks::Get(std::uint64_t index, std::shared_ptr<const PlainBuffer>& plain) {
  std::unique_lock hold(lock_);
  for (;;) {
    bool claimed = false;
    const std::shared_ptr<Entry> entry = Claim(index, claimed);
    if (claimed) {
      hold.unlock();
      const HRESULT hr = Fill(entry, Wanted::kForARead);
      if (FAILED(hr)) return hr;
      hold.lock();
    }
    AwaitUnsealed(entry, hold);
    // The read-ahead's guess at it was refused by a stream that would have
    // had to go there: this read goes there itself.
    if (entry->status == E_PENDING) continue;
    if (FAILED(entry->status)) return entry->status;
    plain = std::shared_ptr<const PlainBuffer>(entry, &entry->plain);
    return S_OK;
  }
}

// While another thread unseals it, this one takes a chunk of the
// read-ahead, so that both cores work.
void UnsealedChunks::AwaitUnsealed(const std::shared_ptr<Entry>& entry, std::unique_lock<std::mutex>& hold) {
  while (entry->unsealing) {
    const std::shared_ptr<Entry> ahead = ClaimAhead();
    if (!ahead) {
      unsealed_.wait(hold, [&] { return !entry->unsealing; });
      return;
    }
    hold.unlock();
    Fill(ahead, Wanted::kAhead);
    hold.lock();
  }
}

std::vector<std::shared_ptr<UnsealedChunks::Entry>>::iterator UnsealedChunks::Find(std::uint64_t index) {
  return std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry->index == index; });
}

std::shared_ptr<UnsealedChunks::Entry> UnsealedChunks::Claim(std::uint64_t index, bool& claimed) {
  const auto found = Find(index);
  claimed = found == entries_.end();
  const std::shared_ptr<Entry> entry = claimed ? std::make_shared<Entry>(index, spare_) : *found;
  entry->last_used = ++clock_;
  entry->unread = false;
  if (!claimed) return entry;
  entries_.push_back(entry);
  Evict();
  return entry;
}

// The least recently used chunk that is not being unsealed goes; a thread
// still copying out of it keeps it alive. The final chunk stays: the unlock
// authenticated it, and players come back to the end (an index, tags).
// Chunks read ahead that their reader has not come to yet go last: an
// in-order reader that has fallen behind its read-ahead would otherwise
// find them gone and unseal them again.
void UnsealedChunks::Evict() {
  if (entries_.size() <= kCachedChunks) return;
  auto oldest = entries_.end();
  const auto goes_before = [&](const std::shared_ptr<Entry>& entry) {
    if (oldest == entries_.end()) return true;
    if (entry->unread != (*oldest)->unread) return !entry->unread;
    return entry->last_used < (*oldest)->last_used;
  };
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const bool may_go = !(*it)->unsealing && (*it)->index + 1 != count_;
    if (may_go && goes_before(*it)) oldest = it;
  }
  if (oldest == entries_.end()) return;
  // A thread still copying out of it keeps its buffer alive.
  entries_.erase(oldest);
}

std::shared_ptr<UnsealedChunks::Entry> UnsealedChunks::ClaimAhead() {
  while (ahead_next_ < ahead_until_) {
    bool claimed = false;
    const std::uint64_t index = ahead_next_++;
    // One read or claimed already keeps its state.
    if (Find(index) != entries_.end()) continue;
    std::shared_ptr<Entry> entry = Claim(index, claimed);
    entry->unread = true;
    return entry;
  }
  return nullptr;
}

HRESULT UnsealedChunks::Fill(const std::shared_ptr<Entry>& entry, Wanted wanted) {
  PlainBuffer plain = spare_->Take(ChunkPlainLength(chunks_.plain_length, entry->index));
  const HRESULT hr = Unseal(entry->index, plain, wanted);
  {
    std::lock_guard hold(lock_);
    entry->unsealing = false;
    entry->status = hr;
    entry->plain = std::move(plain);
    // A failure is not kept: the next reader tries again, and meets it itself.
    if (FAILED(hr)) std::erase(entries_, entry);
  }
  unsealed_.notify_all();
  return hr;
}

HRESULT UnsealedChunks::Unseal(std::uint64_t index, PlainBuffer& plain, Wanted wanted) {
  std::unique_ptr<Unsealer> unsealer = TakeUnsealer();
  if (!unsealer->cipher.ok()) return QEL_E_CRYPTO;
  const auto length = static_cast<std::uint32_t>(plain.size());
  const std::span sealed(unsealer->sealed.get(), length + kTagSize);
  std::size_t read = 0;
  const std::uint64_t offset = SealedChunkOffset(chunks_.header_size, index);
  HRESULT hr = wanted == Wanted::kAhead ? chunks_.file.ReadAheadAt(offset, sealed, read)
                                        : chunks_.file.ReadAt(offset, sealed, read);
  if (SUCCEEDED(hr) && read < sealed.size()) hr = QEL_E_TRUNCATED;
  if (SUCCEEDED(hr) && !unsealer->cipher.Unseal(static_cast<std::uint32_t>(index), index + 1 == count_, sealed.data(),
                                                length, plain.data())) {
    OPENSSL_cleanse(plain.data(), plain.size());
    hr = QEL_E_CORRUPT;
  }
  std::lock_guard hold(lock_);
  idle_unsealers_.push_back(std::move(unsealer));
  return hr;
}

std::unique_ptr<UnsealedChunks::Unsealer> UnsealedChunks::TakeUnsealer() {
  {
    std::lock_guard hold(lock_);
    if (!idle_unsealers_.empty()) {
      std::unique_ptr<Unsealer> unsealer = std::move(idle_unsealers_.back());
      idle_unsealers_.pop_back();
      return unsealer;
    }
  }
  return std::make_unique<Unsealer>(keyed_);
}

void UnsealedChunks::UnsealAhead(std::uint64_t after, std::uint64_t until) {
  {
    std::lock_guard hold(lock_);
    until = std::min(until, count_);
    if (ahead_next_ <= after || ahead_next_ > until) ahead_next_ = after + 1;
    ahead_until_ = until;
    if (ahead_next_ >= ahead_until_) return;
    if (!helper_.joinable()) helper_ = std::thread([this] { HelperLoop(); });
  }
  wanted_.notify_all();
}

// The helper's failures are not reported: the reader meets them itself.
void UnsealedChunks::HelperLoop() {
  std::unique_lock hold(lock_);
  for (;;) {
    wanted_.wait(hold, [&] { return stopping_ || ahead_next_ < ahead_until_; });
    if (stopping_) return;
    const std::shared_ptr<Entry> entry = ClaimAhead();
    if (!entry) continue;
    hold.unlock();
    Fill(entry, Wanted::kAhead);
    hold.lock();
  }
}

}  // namespace qel
