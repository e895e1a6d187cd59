#!/usr/bin/env python3
"""varnex serve behind nginx, with the proxy recipe of docs/operations.md.

  nginx_proxy_test.py BUILD_DIR

Starts `varnex serve` on 127.0.0.1 at a free port with --trusted-proxy
127.0.0.1 --public-url, and nginx in front of it on another free port, both
in a throw-away folder; clients reach nginx from distinct loopback addresses
(127.0.0.2, 127.0.0.3). Checks that the server sees each client's own
address (in its log and in the per-client search limit, which a forged
X-Forwarded-For does not escape), and that the OpenSearch description names
the public URL whatever Host the proxy passes on. The engine of the one
rule is a closed local port: every search fails fast, and nothing leaves
the machine.
"""

import http.client
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

BUILD_DIR = sys.argv[1]
VARNEX = os.path.join(BUILD_DIR, "tools", "varnex")
PUBLIC_URL = "https://search.example.org"

# The site block of docs/operations.md, with the ports of this run; the rest
# keeps nginx inside the work folder.
NGINX_CONF = """
daemon off;
master_process off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log warn;
events {{ worker_connections 64; }}
http {{
  access_log {work}/nginx-access.log;
  client_body_temp_path {work}/client_body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  server {{
    listen 127.0.0.1:{proxy_port};
    server_name search.example.org;
    location / {{
      proxy_pass http://127.0.0.1:{serve_port};
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
      proxy_set_header X-Forwarded-Proto $scheme;
    }}
  }}
}}
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def closed_port():
    # A port that was free a moment ago: connections to it are refused.
    return free_port()


def find_nginx():
    found = shutil.which("nginx") or next(
        (path for path in ("/usr/sbin/nginx", "/sbin/nginx") if os.access(path, os.X_OK)), None)
    if not found:
        raise AssertionError("nginx is missing: scripts/setup installs it (Debian package nginx)")
    return found


def get(port, target, source, headers=None):
    """GET through a connection from the loopback address `source`."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20, source_address=(source, 0))
    try:
        connection.request("GET", target, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.read().decode("utf-8")
    finally:
        connection.close()


def wait_for(predicate, what, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class NginxProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="varnex-nginx-")
        cls.processes = []
        try:
            cls.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start(cls):
        nginx = find_nginx()
        work = cls.work
        database = os.path.join(work, "rules.db")
        subprocess.run([VARNEX, "init", "--db", database], check=True, capture_output=True)
        with sqlite3.connect(database) as connection:
            connection.execute(
                "INSERT INTO Engine (ID, Sort, State, Engine, URL, Charset, ZeroHTML, CycBorder, URLStart,"
                " URLEnd, TitleStart, TitleEnd, ContentStart, ContentEnd, WordStart, WordEnd) VALUES"
                " (1, 'web', 1, 'Closed', ?, 'utf-8', 'nothing', '<li>', '<a href=\"', '\">', '\">',"
                " '</a>', '<p>', '</p>', '', '')",
                (f"http://127.0.0.1:{closed_port()}/?q=[keyword]",))
        for folder in ("cache", "queue", "system", "client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(work, folder))

        cls.serve_log = open(os.path.join(work, "serve.log"), "w+", encoding="utf-8")
        serve = subprocess.Popen(
            [VARNEX, "serve", "--db", database, "--cache", os.path.join(work, "cache"),
             "--server-path", os.path.join(work, "queue"), "--listen", "127.0.0.1:0",
             "--search-limit", "2", "--trusted-proxy", "127.0.0.1", "--trusted-proxy", "::1",
             "--public-url", PUBLIC_URL, "--default-sort", "web"],
            stdout=subprocess.PIPE, stderr=cls.serve_log, text=True)
        cls.processes.append(serve)
        line = serve.stdout.readline()
        match = re.match(r"listening on http://127\.0\.0\.1:(\d+)/", line)
        if not match:
            raise AssertionError(f"varnex serve did not start: {line!r}")
        serve_port = int(match.group(1))

        # nginx binds a port chosen here: another process may take it in
        # between, so a failed start is tried again on another one.
        for _ in range(5):
            cls.proxy_port = free_port()
            with open(os.path.join(work, "nginx.conf"), "w", encoding="utf-8") as conf:
                conf.write(NGINX_CONF.format(work=work, proxy_port=cls.proxy_port, serve_port=serve_port))
            check = subprocess.run([nginx, "-t", "-p", work, "-c", os.path.join(work, "nginx.conf")],
                                   capture_output=True, text=True)
            if check.returncode != 0:
                raise AssertionError(f"nginx rejects the recipe's configuration: {check.stderr}")
            proxy = subprocess.Popen([nginx, "-p", work, "-c", os.path.join(work, "nginx.conf")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_for(lambda: proxy.poll() is not None or cls.answers(), "nginx to answer", 10)
            except AssertionError:
                proxy.kill()
                raise
            if proxy.poll() is None:
                cls.processes.append(proxy)
                return
        raise AssertionError("nginx did not start: " + open(os.path.join(work, "nginx-error.log")).read())

    @classmethod
    def answers(cls):
        try:
            return get(cls.proxy_port, "/healthz", "127.0.0.1")[0] == 200
        except OSError:
            return False

    @classmethod
    def tearDownClass(cls):
        for process in reversed(cls.processes):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(cls.work, ignore_errors=True)

    def serve_log_text(self):
        self.serve_log.flush()
        with open(self.serve_log.name, encoding="utf-8") as log:
            return log.read()

    def test_each_client_has_its_own_search_limit_and_log_lines(self):
        statuses = [get(self.proxy_port, f"/api/search?q=first{i}", "127.0.0.2")[0] for i in range(3)]
        self.assertEqual(statuses[:2], [200, 200], statuses)
        self.assertEqual(statuses[2], 429, statuses)
        # Another client is not held back by the first one's searches, and
        # the first cannot pose as someone else.
        self.assertEqual(get(self.proxy_port, "/api/search?q=second", "127.0.0.3")[0], 200)
        forged = get(self.proxy_port, "/api/search?q=forged", "127.0.0.2", {"X-Forwarded-For": "198.51.100.7"})
        self.assertEqual(forged[0], 429)
        wait_for(lambda: "/api/search?q=forged" in self.serve_log_text(), "the log line of the last request")
        log = self.serve_log_text()
        self.assertRegex(log, r"127\.0\.0\.2 GET /api/search\?q=first0 200")
        self.assertRegex(log, r"127\.0\.0\.3 GET /api/search\?q=second 200")
        self.assertRegex(log, r"127\.0\.0\.2 GET /api/search\?q=forged 429")
        self.assertNotIn("198.51.100.7", log)

    def test_opensearch_names_the_public_url_and_the_default_sort(self):
        status, body = get(self.proxy_port, "/opensearch.xml", "127.0.0.4", {"Host": "10.1.2.3:8080"})
        self.assertEqual(status, 200)
        self.assertIn(f'template="{PUBLIC_URL}/search?sort=web&amp;q={{searchTerms}}"', body)
        self.assertNotIn("10.1.2.3", body)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
