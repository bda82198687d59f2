"""Runs under a memory limit: a run that asks for more threads than memory
allows falls back to fewer threads with the bits of one thread. The limit is
set in a child process, just above what the process uses once a one-thread
run has been made."""

import os
import subprocess
import sys

CHILD = """
import resource
import numpy as np
import ebq

def mapped_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

unary = np.random.default_rng(1).random((600, 600, 4), dtype=np.float32)
ebq.label(unary, 1.0, threads=1, max_sweeps=1)
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (mapped_bytes() + 160 * 2**20, hard))
one = ebq.label(unary, 1.0, threads=1, max_sweeps=1)
for threads in (8, 1024):
    many = ebq.label(unary, 1.0, threads=threads, max_sweeps=1)
    assert (many.labels == one.labels).all() and many.energy == one.energy, threads
many = ebq.label_many([unary[:100, :100]] * 40, workers=1024)
assert all(r.energy == many[0].energy for r in many)
"""


def test_many_threads_under_a_memory_limit_fall_back_to_fewer():
    done = subprocess.run([sys.executable, "-c", CHILD], env=os.environ.copy(),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
