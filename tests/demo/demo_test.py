#!/usr/bin/env python3
"""scripts/demo --no-serve end to end, on the generated data of the checkout.

  demo_test.py SOURCE_DIR BUILD_DIR WORK_DIR

Runs the demo once into WORK_DIR and checks what it wrote and printed: a
result cache file with items of all three example engines (one in UTF-8, one
in GBK, one in Big5), merged by address; the related keywords; the word
segmentation of simplified and traditional text; the example engines stopped
at the end. Without the generated dictionary (scripts/make-data) the test is
skipped (exit 77), or fails under CI (the environment variable CI set).
"""

import os
import socket
import subprocess
import sys
import unittest

SOURCE_DIR, BUILD_DIR, WORK_DIR = sys.argv[1:4]
DEMO = os.path.join(SOURCE_DIR, "scripts", "demo")
VARNEX = os.path.join(BUILD_DIR, "tools", "varnex")


def run_demo(*args):
    return subprocess.run([DEMO, "--no-serve", *args], capture_output=True, text=True, timeout=120)


def read_cache_file(path):
    with open(path, "rb") as file:
        data = file.read()
    assert data.startswith(b"\xff\xfe"), f"{path} does not begin with FF FE"
    text = data[2:].decode("utf-16-le")
    assert text == "" or text.endswith("\r\n"), f"{path}: the last line does not end with CR LF"
    return text.split("\r\n")[:-1]


class DemoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = run_demo("--build", BUILD_DIR, "--work", WORK_DIR)
        if cls.demo.returncode != 0:
            raise AssertionError(f"scripts/demo failed ({cls.demo.returncode}):\n"
                                 f"{cls.demo.stdout}\n{cls.demo.stderr}")
        paths = subprocess.run([VARNEX, "cache-path", "--cache", os.path.join(WORK_DIR, "cache"),
                                "web", "中国"], capture_output=True, text=True, check=True)
        cls.result_path, cls.keyword_path = paths.stdout.splitlines()

    def test_result_file_merges_the_items_of_all_three_engines(self):
        lines = read_cache_file(self.result_path)
        rows = [line.split("{k}") for line in lines]
        for row in rows:
            self.assertEqual(len(row), 4, row)
        by_url = {url: (title, content, engines) for title, content, url, engines in rows}
        # Every address once: 27 items, 18 distinct addresses.
        self.assertEqual(len(by_url), len(rows))
        self.assertEqual(len(rows), 18)
        engines_of = {url: sorted(engines.split(",")) for url, (_, _, engines) in by_url.items()}
        self.assertEqual({pair.split(" ")[0] for pairs in engines_of.values() for pair in pairs},
                         {"Alpha", "Beta", "Gamma"})
        # Found by all three, and by two after lower-casing (Alpha's
        # http://Map.Example.com/China/).
        self.assertEqual(engines_of["baike.example.com/item/%e4%b8%ad%e5%9b%bd"],
                         ["Alpha 1", "Beta 2", "Gamma 1"])
        self.assertEqual(engines_of["www.gov.example.cn/"], ["Alpha 2", "Beta 1", "Gamma 9"])
        self.assertEqual(engines_of["map.example.com/china/"], ["Alpha 3", "Gamma 4"])
        # Each page decoded by its own character set; &amp; in an address made &.
        self.assertEqual(by_url["www.news.example.com/search?kw=%d6%d0%b9%fa&page=1"][:2],
                         ("中国 - 新闻搜索", "与中国有关的最新新闻报道，按时间排序。"))
        self.assertEqual(by_url["www.times.example.com.tw/"][0], "中國時報 - 即時新聞")
        self.assertEqual(by_url["edu.example.com/rank/2024.html"][0], "2024中国大学排名_教育频道")
        # Ascending by position: every engine's first items before its ninth.
        self.assertIn(rows[0][2], {"www.gov.example.cn/", "baike.example.com/item/%e4%b8%ad%e5%9b%bd"})
        self.assertTrue(rows[-1][3].endswith(" 9"), rows[-1])

    def test_keyword_file_holds_each_related_keyword_once(self):
        words = read_cache_file(self.keyword_path)
        self.assertEqual(len(words), len(set(words)))
        self.assertEqual(set(words), {
            "中国地图", "中国历史", "中国人口", "中国有多少个省", "中国GDP", "中国国歌",
            "中国新闻", "中国天气", "中国银行",
            "中國歷史", "中國地圖", "中國人口", "中國文化", "中國茶"})

    def test_engines_received_the_keyword_in_their_character_sets(self):
        with open(os.path.join(WORK_DIR, "engines.log"), encoding="utf-8") as log:
            received = sorted(line.split()[1] for line in log)
        self.assertEqual(received, ["/alpha/search?q=%E4%B8%AD%E5%9B%BD", "/beta/s?wd=%D6%D0%B9%FA",
                                    "/gamma/search?p=%A4%A4%3F"])

    def test_traditional_text_segments_like_simplified(self):
        segmented = {}
        for line in self.demo.stdout.splitlines():
            text, arrow, words = line.strip().partition("  ->  ")
            if arrow:
                segmented[text] = words
        self.assertEqual(segmented["中华人民共和国成立"], segmented["中華人民共和國成立"])
        self.assertIn("共和国", segmented["中華人民共和國成立"].split())
        self.assertEqual(segmented["MP3下载"], "mp3 下载")

    def test_example_engines_are_stopped(self):
        with open(os.path.join(WORK_DIR, "engines.port"), encoding="utf-8") as file:
            port = int(file.readline())
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=5).close()

    def test_missing_build_is_reported(self):
        missing = run_demo("--build", os.path.join(WORK_DIR, "no-build"), "--work", WORK_DIR + "-unused")
        self.assertEqual(missing.returncode, 1)
        self.assertIn("build first with scripts/setup", missing.stderr)
        self.assertEqual(missing.stdout, "")


if __name__ == "__main__":
    dictionary = os.path.join(SOURCE_DIR, "var", "system", "dictionary", "wordlistZ.qwd")
    if not os.path.exists(dictionary):
        print(f"{dictionary} is missing: run scripts/setup (or scripts/make-data)")
        sys.exit(1 if os.environ.get("CI") else 77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
