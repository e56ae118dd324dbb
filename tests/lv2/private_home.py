"""A HOME of a test's own: the hosts the tests run keep their configuration, caches and temporary
files under HOME, the XDG folders and TMPDIR, which here are new, empty folders of the test's, as on
a machine where those hosts have never run."""

import os

FOLDERS = {"XDG_CONFIG_HOME": "config", "XDG_CACHE_HOME": "cache", "XDG_DATA_HOME": "data",
           "XDG_STATE_HOME": "state", "XDG_RUNTIME_DIR": "runtime", "TMPDIR": "tmp"}


def private_environment(base, drop):
    """This process's environment without the variables whose names start with one of `drop`, with
    HOME at base/home and the XDG folders and TMPDIR made empty inside it."""
    home = base / "home"
    for folder in FOLDERS.values():
        (home / folder).mkdir(parents=True)
    (home / "runtime").chmod(0o700)
    environment = {k: v for k, v in os.environ.items() if not k.startswith(drop)}
    return dict(environment, HOME=str(home), **{name: str(home / folder) for name, folder in FOLDERS.items()})
