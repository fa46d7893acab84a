# -*- coding: utf-8 -*-
"""An S3 store for the suites: moto's server on loopback, a bucket of a test's own through
boto3, and the environment that points the command at it."""

from __future__ import absolute_import, division, print_function

import os
import signal
import socket
import subprocess
import sys
import time

import pytest

from support.hosts import PY2
from support.processes import find_program, free_port, kill_quietly

join = os.path.join

# Dummy keys: moto accepts any unless told to check them.
KEYS = {"AWS_ACCESS_KEY_ID": "swivel-test-key", "AWS_SECRET_ACCESS_KEY": "swivel-test-secret",
        "AWS_DEFAULT_REGION": "us-east-1"}

def wait_until_listening(port, process):
    deadline = time.time() + 30
    while time.time() < deadline:
        assert process.poll() is None, "moto_server ended at its start"
        try:
            socket.create_connection(("127.0.0.1", port), 0.5).close()
            return
        except (IOError, OSError):
            time.sleep(0.1)
    raise AssertionError("moto_server did not answer")


class MotoServer(object):
    """moto's S3 server on a free loopback port; `checking` makes it refuse unknown keys;
    `log_path`, a file that gets its log of every request it answers (bench/ counts them)."""

    def __init__(self, checking=False, log_path=None):
        program = find_program("moto_server", os.path.dirname(sys.executable))
        if program is None:
            pytest.skip("moto_server is not installed")
        self.port = free_port()
        env = dict(os.environ)
        if checking:
            # Authentication is enforced after this many unauthenticated requests.
            env["INITIAL_NO_AUTH_ACTION_COUNT"] = "0"
        # It logs every request: a pipe that nobody reads would fill and hold it still.
        self.log = open(log_path or os.devnull, "w")
        self.process = subprocess.Popen([program, "-H", "127.0.0.1", "-p", str(self.port)],
                                        stdout=self.log, stderr=subprocess.STDOUT, env=env)
        try:
            wait_until_listening(self.port, self.process)
        except BaseException:
            self.stop()
            raise
        self.endpoint = "http://127.0.0.1:%d" % self.port

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait()
            finally:
                kill_quietly(self.process)
        self.log.close()


def running_server(checking=False):
    """A moto server for a fixture's life; the store's cases skip where it cannot run."""
    if PY2:
        pytest.skip("fsspec and s3fs do not run on 2.7")
    pytest.importorskip("moto")
    pytest.importorskip("s3fs")
    started = MotoServer(checking=checking)
    try:
        yield started
    finally:
        started.stop()


def store_env(endpoint, **extra):
    env = dict(os.environ, AWS_ENDPOINT_URL=endpoint, **KEYS)
    env.update(extra)
    return env


class Store(object):
    """A bucket of its own on the server, through boto3."""

    count = [0]

    def __init__(self, endpoint):
        import boto3
        self.client = boto3.client("s3", endpoint_url=endpoint, aws_access_key_id=KEYS[
            "AWS_ACCESS_KEY_ID"], aws_secret_access_key=KEYS["AWS_SECRET_ACCESS_KEY"],
            region_name=KEYS["AWS_DEFAULT_REGION"])
        Store.count[0] += 1
        self.bucket = "swivel-%d-%d" % (os.getpid(), Store.count[0])
        self.client.create_bucket(Bucket=self.bucket)

    def url(self, prefix):
        return "s3://%s/%s" % (self.bucket, prefix)

    def upload(self, directory, prefix):
        for name in os.listdir(directory):
            self.client.upload_file(join(directory, name), self.bucket, prefix + "/" + name)

    def objects(self, prefix):
        """name -> bytes of every object directly under `prefix`."""
        found = {}
        pages = self.client.get_paginator("list_objects_v2").paginate(
            Bucket=self.bucket, Prefix=prefix + "/")
        for page in pages:
            for entry in page.get("Contents", []):
                key = entry["Key"]
                body = self.client.get_object(Bucket=self.bucket, Key=key)["Body"].read()
                found[key[len(prefix) + 1:]] = body
        return found

    def order(self, prefix):
        """The store's listing order of the names under `prefix`."""
        listing = self.client.list_objects_v2(Bucket=self.bucket, Prefix=prefix + "/")
        return [entry["Key"][len(prefix) + 1:] for entry in listing.get("Contents", [])]
