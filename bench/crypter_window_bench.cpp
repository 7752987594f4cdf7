// A large encrypt job through the crypter's window: how much of a core the
// UI thread uses while it drives the job, and how long the job takes against
// EncryptFile alone, in the same run. The files go to memory (/dev/shm) by
// default, so that the disk's moods do not hide the window's own cost.
//   crypter_window_bench [FOLDER] [SIZE_MIB]
#include <fcntl.h>
#include <unistd.h>

#include <QEvent>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "com/activation.h"
#include "com/com_ref.h"
#include "contracts/ZRCryptoTypes.h"
#include "crypter/TFrmMain.h"
#include "ui/application.h"

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void MakeFile(const std::string& path, std::uint64_t bytes) {
  std::vector<std::uint8_t> block(1 << 20);
  std::mt19937_64 random(3);
  for (auto& b : block) b = static_cast<std::uint8_t>(random());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::uint64_t done = 0; done < bytes; done += block.size()) {
    if (::write(fd, block.data(), block.size()) < 0) std::exit(1);
  }
  ::close(fd);
}

// Counts how often the window repaints.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication application(argc, argv, "Crypter");
  const std::filesystem::path folder = argc > 1 ? argv[1] : "/dev/shm/qel-bench";
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  std::filesystem::create_directories(folder);
  const std::string source = folder / "job.bin", target = folder / "job.bin.qel";
  MakeFile(source, mib << 20);

  ComRef<IZRCryptoSourceControl> crypter;
  if (FAILED(CoCreateInstance(CLSID_ZRCryptoSource, nullptr, 5, IID_IZRCryptoSourceControl, crypter.PutVoid()))) {
    std::fprintf(stderr, "crypter_window_bench: the component is not registered\n");
    return 1;
  }
  TFrmMain form;
  form.show();
  form.OpenDialog1.SetChooser(
      [&](QWidget*, const QStringList&, const QString&) { return std::optional<QString>(source.c_str()); });

  PaintCounter counter;
  form.LblState->installEventFilter(&counter);
  // A zero-interval timer fires once each time the window processes its
  // messages, so it counts the drive loop's turns.
  int turns = 0;
  QTimer turn_counter;
  QObject::connect(&turn_counter, &QTimer::timeout, [&] { ++turns; });
  turn_counter.start(0);
  double alone = 1e30, through_window = 1e30, ui_share = 0, paints_per_second = 0, turns_per_second = 0;
  for (int run = 0; run < 5; ++run) {
    ::sync();
    alone = std::min(alone, Measure([&] { crypter->EncryptFile("key", source.c_str(), target.c_str()); }).wall_s);
    ::sync();
    const double ui0 = ThreadCpuSeconds();
    counter.paints = 0;
    turns = 0;
    const Timing t = Measure([&] { form.BtnEncryptClick(); });
    const double share = (ThreadCpuSeconds() - ui0) / t.wall_s;
    if (t.wall_s < through_window) {
      through_window = t.wall_s;
      ui_share = share;
      paints_per_second = counter.paints / t.wall_s;
      turns_per_second = turns / t.wall_s;
    }
  }
  std::printf("job: %llu MiB; state line: %s\n", static_cast<unsigned long long>(mib),
              form.LblState->text().toUtf8().constData());
  std::printf("EncryptFile alone   %.3f s\n", alone);
  std::printf("through the window  %.3f s  (%.3f of EncryptFile alone)\n", through_window, through_window / alone);
  std::printf("UI thread           %.2f%% of one core\n", ui_share * 100);
  std::printf("message turns       %.0f a second\n", turns_per_second);
  std::printf("state line paints   %.0f a second (the offscreen platform coalesces them)\n", paints_per_second);
  crypter = nullptr;
  std::filesystem::remove(source);
  std::filesystem::remove(target);
  if (argc <= 1) std::filesystem::remove(folder);
  return 0;
}
