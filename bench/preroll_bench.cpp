// How long playbin takes to open a protected file through the plugin, to
// its preroll, against the plain file through filesrc, and against one key
// derivation; runs interleaved, medians and ranges. The goals: the protected
// preroll costs at most one derivation and twice the plain one; a file for
// a stored identity, through filesrc and qeldec, no derivation: at most twice
// the plain one.
//   preroll_bench MEDIA_FILE RUNS
// Needs the plugin on GST_PLUGIN_PATH; the key file, the protected copies and
// a key store of the bench's own (no keyring) are written beside the media.
#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "client/identity.h"
#include "client/key_store.h"
#include "client/protected_stream.h"
#include "com/activation.h"
#include "com/apartment.h"
#include "com/com_ref.h"
#include "contracts/ZRCryptoTypes.h"

namespace {

constexpr const char* kKey = "bench key";

// Seconds from NULL to a prerolled PAUSED; negative when it failed.
double Preroll(const std::string& uri) {
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  g_object_set(playbin, "uri", uri.c_str(), "video-sink", gst_element_factory_make("fakesink", nullptr), "audio-sink",
               gst_element_factory_make("fakesink", nullptr), nullptr);
  GstStateChangeReturn result = GST_STATE_CHANGE_FAILURE;
  const Timing t = Measure([&] {
    gst_element_set_state(playbin, GST_STATE_PAUSED);
    result = gst_element_get_state(playbin, nullptr, nullptr, 60 * GST_SECOND);
  });
  gst_element_set_state(playbin, GST_STATE_NULL);
  gst_object_unref(playbin);
  return result == GST_STATE_CHANGE_SUCCESS ? t.wall_s : -1;
}

// Opening the file through the component: its key's derivation, nearly all.
double Derivation(const std::string& qel) {
  ProtectedStream stream;
  return Measure([&] { OpenProtectedStream(qel, kKey, stream); }).wall_s;
}

bool AnyFailed(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()) < 0; }

// `media` protected as `qel`, for the key text, or for an identity stored
// now in the bench's own key store.
bool Protect(const std::string& media, const std::string& qel, bool for_identity) {
  ComRef<IZRCryptoSourceControl> crypter;
  ComRef<IZRCryptoRecipientControl> recipients;
  CoCreateInstance(CLSID_ZRCryptoSource, nullptr, 1, IID_IZRCryptoSourceControl, crypter.PutVoid());
  std::filesystem::remove(qel);
  if (!crypter || FAILED(crypter.As(recipients))) return false;
  if (!for_identity) return SUCCEEDED(crypter->EncryptFile(kKey, media.c_str(), qel.c_str()));
  const auto secret = NewIdentitySecret();
  const auto recipient = secret ? RecipientOf(*secret) : std::nullopt;
  if (!recipient || !KeyStoreForThisUser()->Add("bench", IdentityText(*secret)).empty()) return false;
  return SUCCEEDED(recipients->SetRecipients(recipient->data(), 1)) &&
         SUCCEEDED(recipients->EncryptFileForRecipients(media.c_str(), qel.c_str(), ZRCRYPTO_KEEP_EXISTING));
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: preroll_bench MEDIA_FILE RUNS\n");
    return 2;
  }
  const std::string media = std::filesystem::absolute(argv[1]).string();
  const int runs = std::atoi(argv[2]);
  const std::string qel = media + ".qel", key_file = media + ".key", for_identity = media + ".identity.qel";
  const std::string config = media + ".config";
  std::ofstream(key_file) << kKey << "\n";
  ::setenv("QEL_KEY_FILE", key_file.c_str(), 1);
  std::filesystem::remove_all(config);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  CoInitialize();
  if (!Protect(media, qel, false) || !Protect(media, for_identity, true)) {
    std::fprintf(stderr, "preroll_bench: cannot protect %s\n", media.c_str());
    return 1;
  }
  std::vector<double> plain, protected_file, derivation, by_identity;
  Preroll("file://" + media);  // warm the caches and the registry
  for (int i = 0; i < runs; ++i) {
    plain.push_back(Preroll("file://" + media));
    protected_file.push_back(Preroll("qel://" + qel));
    by_identity.push_back(Preroll("file://" + for_identity));
    derivation.push_back(Derivation(qel));
  }
  if (AnyFailed(plain) || AnyFailed(protected_file) || AnyFailed(by_identity) || AnyFailed(derivation)) {
    std::fprintf(stderr, "preroll_bench: a preroll failed\n");
    return 1;
  }
  std::printf("playbin preroll of %s, %d runs interleaved:\n", media.c_str(), runs);
  PrintMilliseconds("plain file through filesrc", 34, plain);
  PrintMilliseconds("protected file through qelsrc", 34, protected_file);
  PrintMilliseconds("identity's file through qeldec", 34, by_identity);
  PrintMilliseconds("one key derivation", 34, derivation);
  const double bound = Median(derivation) + 2 * Median(plain);
  std::printf("  goal: protected <= derivation + 2 x plain = %.1f ms: %s (%.2f of it)\n", bound * 1e3,
              Median(protected_file) <= bound ? "met" : "missed", Median(protected_file) / bound);
  const double identity_bound = 2 * Median(plain);
  std::printf("  goal: identity's file <= 2 x plain = %.1f ms: %s (%.2f of it)\n", identity_bound * 1e3,
              Median(by_identity) <= identity_bound ? "met" : "missed", Median(by_identity) / identity_bound);
  std::filesystem::remove(qel);
  std::filesystem::remove(for_identity);
  std::filesystem::remove(key_file);
  std::filesystem::remove_all(config);
  CoUninitialize();
  return 0;
}
