"""The object store of the benchmarks: the suites' moto server on loopback (tests/support),
a bucket of its own holding the inputs, and the environment that points the command at it."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests"))
from support.object_store import MotoServer, Store, store_env  # noqa: E402


class BenchStore(object):
    """moto's server with a bucket holding the images of `images` under `in/`; `log_path`
    gets the server's log of each request. `env` points the command at it; `url(prefix)`."""

    def __init__(self, images, log_path=None):
        self.server = MotoServer(log_path=log_path)
        try:
            self.env = store_env(self.server.endpoint)
            self.store = Store(self.server.endpoint)
            self.store.upload(images, "in")
        except BaseException:
            self.server.stop()
            raise

    def url(self, prefix):
        return self.store.url(prefix)

    def stop(self):
        self.server.stop()
