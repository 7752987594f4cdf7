#!/usr/bin/env python3
"""qel mount under a folder that changes while players read it.

    bench/mount_soak.py [--minutes 10] [--folder /tmp] [--files 200] [--readers 8]

Eight readers (random offsets and whole files) read 200 files through the
mount while a writer replaces, renames, truncates and adds .qel files and
links (into the mount, to folders, dangling). Every plain byte a reader gets
must be that of one version of the file, never a mix; no request may take
more than 2 s; the daemon's RSS must stay flat after the first minute; and
fusermount3 -u must unmount at the end. Prints the requests served, the
ESTALE and EIO counts, the slowest request and the RSS over time; exits 1
when a check fails. Needs a build (cmake --build build).
"""
import argparse
import errno
import os
import random
import shutil
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QEL = os.path.join(ROOT, "build", "bin", "qel")
VERSIONS = 6  # plain contents a file can have, each of its own length
SLOW = 2.0  # seconds a request may take
RSS_GROWTH_LIMIT = 16 << 10  # KiB the RSS may grow after the first minute


def plain_version(v):
    rng = random.Random(v)
    return rng.randbytes(150_000 + v * 170_003)


class Figures:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = 0
        self.errors = {}
        self.mixed = []
        self.cut = []
        self.slowest = (0.0, "")

    def timed(self, what, call, *args):
        start = time.monotonic()
        try:
            return call(*args)
        finally:
            took = time.monotonic() - start
            with self.lock:
                self.requests += 1
                if took > self.slowest[0]:
                    self.slowest = (took, what)

    def error(self, e):
        with self.lock:
            name = errno.errorcode.get(e.errno, str(e.errno))
            self.errors[name] = self.errors.get(name, 0) + 1

    def check(self, versions, name, offset, data, whole, failed):
        """Whether `data` at `offset` is one version's bytes; a whole read
        that is one version's bytes cut at another length is counted apart:
        the size an fstat gives is asked by name, which a replace may have
        moved on to a newer file since the open."""
        ones = [plain for plain in versions if data == plain[offset : offset + len(data)]]
        if any(not whole or failed or len(data) == len(plain) for plain in ones):
            return
        with self.lock:
            (self.cut if ones else self.mixed).append((name, offset, len(data)))


def reader(stop, view, names, versions, figures, seed):
    rng = random.Random(seed)
    while not stop.is_set():
        name = rng.choice(names)
        path = os.path.join(view, name)
        try:
            fd = figures.timed("open " + name, os.open, path, os.O_RDONLY)
        except OSError as e:
            figures.error(e)
            continue
        try:
            whole = rng.random() < 0.3
            try:
                size = figures.timed("fstat " + name, os.fstat, fd).st_size
            except OSError as e:
                figures.error(e)
                continue
            spans = [(0, size + 1)] if whole else [(rng.randrange(max(size, 1)), rng.randrange(1, 200_000)) for _ in range(4)]
            for offset, length in spans:
                got, failed = bytearray(), False
                try:
                    while len(got) < length:
                        piece = figures.timed("read " + name, os.pread, fd, min(length - len(got), 1 << 17), offset + len(got))
                        if not piece:
                            break
                        got += piece
                except OSError as e:
                    figures.error(e)
                    failed = True
                figures.check(versions, name, offset, bytes(got), whole, failed)
                if failed:
                    break
        finally:
            os.close(fd)


def writer(stop, source, view, templates, names, figures, seed):
    rng = random.Random(seed)
    added = 0
    while not stop.is_set():
        action = rng.choice(["replace", "replace", "rename", "truncate", "add", "link"])
        qel = os.path.join(source, rng.choice(names) + ".qel")
        scratch = os.path.join(source, ".writing")
        try:
            if action == "replace":
                shutil.copyfile(rng.choice(templates), scratch)
                os.rename(scratch, qel)
            elif action == "rename":
                aside = qel + ".aside"
                os.rename(qel, aside)
                time.sleep(0.02)
                os.rename(aside, qel)
            elif action == "truncate":
                with open(qel, "r+b") as f:
                    f.truncate(rng.randrange(1, os.fstat(f.fileno()).st_size))
                time.sleep(0.05)
                shutil.copyfile(rng.choice(templates), scratch)
                os.rename(scratch, qel)
            elif action == "add":
                added += 1
                shutil.copyfile(rng.choice(templates), os.path.join(source, f"new{added % 50}.bin.qel"))
            else:
                added += 1
                target = rng.choice([os.path.join(view, names[0]), view, source, "/tmp", "nowhere.qel"])
                link = os.path.join(source, f"link{added % 20}.bin.qel")
                if os.path.lexists(link):
                    os.unlink(link)
                os.symlink(target, link)
        except OSError:
            pass
        time.sleep(rng.uniform(0.005, 0.05))


def lister(stop, view, figures):
    while not stop.is_set():
        figures.timed("list", os.listdir, view)
        time.sleep(0.5)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def prepare(work, files):
    source, plain, view = (os.path.join(work, d) for d in ("source", "plain", "view"))
    for d in (source, plain, view):
        os.makedirs(d)
    key = os.path.join(work, "key")
    with open(key, "w") as f:
        f.write("soak key\n")
    versions = [plain_version(v) for v in range(VERSIONS)]
    for v, data in enumerate(versions):
        with open(os.path.join(plain, f"v{v}.bin"), "wb") as f:
            f.write(data)
    subprocess.run([QEL, "encrypt", "-k", key] + [f"v{v}.bin" for v in range(VERSIONS)], cwd=plain, check=True, stdout=subprocess.DEVNULL)
    templates = [os.path.join(plain, f"v{v}.bin.qel") for v in range(VERSIONS)]
    names = [f"f{i}.bin" for i in range(files)]
    for i, name in enumerate(names):
        shutil.copyfile(templates[i % VERSIONS], os.path.join(source, name + ".qel"))
    return key, source, view, versions, templates, names


def main():
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--minutes", type=float, default=10)
    options.add_argument("--folder", default=os.environ.get("TMPDIR", "/tmp"))
    options.add_argument("--files", type=int, default=200)
    options.add_argument("--readers", type=int, default=8)
    args = options.parse_args()
    if not os.access(QEL, os.X_OK):
        sys.exit("build first: cmake --build build")
    work = os.path.join(args.folder, "qel-mount-soak")
    shutil.rmtree(work, ignore_errors=True)
    key, source, view, versions, templates, names = prepare(work, args.files)
    log = open(os.path.join(work, "mount.log"), "w")
    daemon = subprocess.Popen([QEL, "mount", "-f", "-k", key, source, view], stderr=log)
    try:
        return soak(args, daemon, source, view, versions, templates, names)
    finally:
        subprocess.run(["fusermount3", "-u", "-z", "-q", view], stderr=subprocess.DEVNULL)
        if daemon.poll() is None:
            daemon.kill()
        daemon.wait()
        shutil.rmtree(work, ignore_errors=True)


def soak(args, daemon, source, view, versions, templates, names):
    for _ in range(500):
        if os.path.ismount(view):
            break
        time.sleep(0.01)
    else:
        sys.exit("the mount did not come up")
    figures, stop = Figures(), threading.Event()
    threads = [threading.Thread(target=reader, args=(stop, view, names, versions, figures, i)) for i in range(args.readers)]
    threads.append(threading.Thread(target=writer, args=(stop, source, view, templates, names, figures, 99)))
    threads.append(threading.Thread(target=lister, args=(stop, view, figures)))
    for t in threads:
        t.start()
    start, rss = time.monotonic(), []
    end = start + args.minutes * 60
    while time.monotonic() < end and daemon.poll() is None:
        time.sleep(min(10, max(0, end - time.monotonic())))
        rss.append((time.monotonic() - start, rss_kib(daemon.pid)))
    stop.set()
    for t in threads:
        t.join()
    unmounted = subprocess.run(["fusermount3", "-u", view]).returncode == 0
    daemon.wait(timeout=30)
    return report(figures, rss, unmounted, daemon.returncode)


def report(figures, rss, unmounted, status):
    print(f"requests served: {figures.requests}")
    print("errors: " + (", ".join(f"{k} {v}" for k, v in sorted(figures.errors.items())) or "none"))
    print(f"ESTALE: {figures.errors.get('ESTALE', 0)}, EIO: {figures.errors.get('EIO', 0)}")
    print(f"reads that mixed two files: {len(figures.mixed)} {figures.mixed[:5]}")
    print(f"whole reads of one file cut at another's length: {len(figures.cut)} {figures.cut[:5]}")
    print(f"slowest request: {figures.slowest[0]:.3f} s ({figures.slowest[1]})")
    print("daemon RSS (s: MiB): " + ", ".join(f"{t:.0f}: {k / 1024:.1f}" for t, k in rss))
    after_first_minute = [k for t, k in rss if t >= 60]
    growth = max(after_first_minute) - after_first_minute[0] if after_first_minute else 0
    print(f"RSS growth after the first minute: {growth / 1024:.1f} MiB")
    print(f"fusermount3 -u: {'unmounted' if unmounted else 'FAILED'}; daemon exit status {status}")
    failed = figures.mixed or figures.slowest[0] > SLOW or growth > RSS_GROWTH_LIMIT or not unmounted or status != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
