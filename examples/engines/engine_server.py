#!/usr/bin/env python3
"""Three made-up search engines on one local HTTP server, for the demo.

  engine_server.py [--port N]

Listens on 127.0.0.1 at port N (0, the default, takes a free one), writes the
port as the first line of standard output, and serves until it is stopped
(SIGTERM or SIGINT). Each engine reads the keyword from its query in its own
character set, as real engines do, and answers its result page, a file of
this folder in that character set:

  /alpha/search?q=KEYWORD   UTF-8             alpha-utf8.html
  /beta/s?wd=KEYWORD        GBK (code page 936)  beta-gbk.html
  /gamma/search?p=KEYWORD   Big5 (code page 950) gamma-big5.html

The pages are the answers for the keyword 中国. The Big5 engine receives it
as 中? (国 has no Big5 code) and answers the same page for it as for 中國. Any
other keyword gets the engine's page without results. Answers say
"Content-Type: text/html" without a charset: the search system decodes every
page by its rule's Charset alone.

Each request is logged on standard error as one line: the engine, the query
as it arrived, and the keyword the engine read from it.
"""

import argparse
import html
import http.server
import os
import signal
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))


class Engine:
    def __init__(self, path, parameter, charset, page, keywords, empty_page):
        self.path = path
        self.parameter = parameter
        self.charset = charset
        self.page = page
        self.keywords = keywords
        self.empty_page = empty_page

    def answer(self, keyword):
        if keyword in self.keywords:
            with open(os.path.join(HERE, self.page), "rb") as page:
                return page.read()
        return self.empty_page.replace("KEYWORD", html.escape(keyword)).encode(self.charset, "replace")


ENGINES = [
    Engine("/alpha/search", "q", "utf-8", "alpha-utf8.html", {"中国", "中國"},
           '<html><head><meta charset="utf-8"><title>KEYWORD_Alpha搜索</title></head>\n'
           '<body><div class="nors"><p>抱歉，没有找到与“KEYWORD”相关的网页。</p></div></body></html>\n'),
    Engine("/beta/s", "wd", "gbk", "beta-gbk.html", {"中国", "中國"},
           '<html><head><meta http-equiv="Content-Type" content="text/html; charset=gb2312">'
           '<title>Beta 网页搜索 - KEYWORD</title></head>\n'
           '<body><p>找不到和您的查询 "KEYWORD" 相符的网页。</p></body></html>\n'),
    Engine("/gamma/search", "p", "big5", "gamma-big5.html", {"中?", "中國"},
           '<html><head><meta http-equiv="Content-Type" content="text/html; charset=big5">'
           '<title>KEYWORD - Gamma 搜尋</title></head>\n'
           '<body><div id="web"><p>找不到符合「KEYWORD」的網頁。</p></div></body></html>\n'),
]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path, _, query = self.path.partition("?")
        engine = next((e for e in ENGINES if e.path == path), None)
        if engine is None:
            self.send_error(404)
            return
        values = urllib.parse.parse_qs(query, encoding=engine.charset, errors="replace")
        keyword = values.get(engine.parameter, [""])[0]
        sys.stderr.write(f"GET {self.path}  ->  {engine.charset} keyword {keyword}\n")
        sys.stderr.flush()
        body = engine.answer(keyword)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass  # do_GET logs what matters


def main():
    parser = argparse.ArgumentParser(description="The demo's three example engines.")
    parser.add_argument("--port", type=int, default=0)
    port = parser.parse_args().port
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
