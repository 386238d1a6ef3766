"""The environment of every program a benchmark starts: folders of its own for
HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME, new for each program,
under one temporary folder removed when the benchmark ends, so that no run
reads or writes the user's history of answers, journals or settings; and no
proxy, so that every request stays on loopback."""
import atexit
import itertools
import os
import shutil
import tempfile

_ROOT = tempfile.mkdtemp(prefix="domvela-bench-home.")
atexit.register(shutil.rmtree, _ROOT, True)
_NUMBERS = itertools.count(1)
_FOLDERS = {"HOME": "home", "XDG_DATA_HOME": "data", "XDG_CONFIG_HOME": "config", "XDG_CACHE_HOME": "cache"}


def env(**extra):
    """os.environ with folders made for this program; `extra` over them (a data
    folder several runs share, for one)."""
    base = os.path.join(_ROOT, str(next(_NUMBERS)))
    result = dict(os.environ, no_proxy="*", NO_PROXY="*")
    for var, name in _FOLDERS.items():
        result[var] = os.path.join(base, name)
        os.makedirs(result[var])
    result.update(extra)
    return result
