"""A private Xvfb display and a temporary home for running the app in window mode from a bench."""
import os
import shutil
import subprocess
import tempfile
import time


class AppEnvironment:
    """Xvfb on a free display number plus HOME and XDG folders of its own; removed on exit.

    The server keeps its state when its last client leaves, as a desktop session's server does
    (it always has clients): GTK caches on the root window which GL visuals to use, and a
    server that resets between runs makes every run load the GL driver to ask again, which a
    session pays once. `reset=True` gives the resetting server (Xvfb's default)."""

    def __init__(self, width=1280, height=800, reset=False):
        self.root = tempfile.mkdtemp(prefix="velquist-bench-")
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"]
            + ([] if reset else ["-noreset"]),
            pass_fds=(write_fd,),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb gave no display")
        self.display = f":{number}"

    def env(self, run_name):
        """The environment of one run: a fresh home, so every run starts the same way."""
        home = os.path.join(self.root, run_name)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "DISPLAY": self.display,
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(home, "run"),
            "VELQUIST_VAULT_PASSWORD": "bench",
        }
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        return env

    def close(self):
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def stop(process, grace=5.0):
    process.terminate()
    deadline = time.monotonic() + grace
    while process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    if process.poll() is None:
        process.kill()
        process.wait()
