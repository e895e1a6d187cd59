#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/TARGET/.

The seeds are small, meaningful inputs in each target's input format (see
the comment at the top of each target); the fuzzer mutates them. Running
this again rewrites the seeds it makes and leaves other files (kept
findings) alone.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SEP = "\uffff"  # the field separator of the UTF-16 targets


def utf16(text):
    return text.encode("utf-16-le", "surrogatepass")


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# Extraction: ZeroHTML, CycBorder, URLStart, URLEnd, TitleStart, TitleEnd,
# ContentStart, ContentEnd, WordStart, WordEnd, then the page.
LIST_RULE = ["没有找到相关网页", '<div class="result">', '<a href="', '"', '">', "</a>",
             '<p class="summary">', "</p>", '<a class="related" href="/s?q=', "</a>"]


def result_page(items, related, note=""):
    blocks = "".join(
        '<div class="result"><h3><a href="%s">%s</a></h3>\r\n<p class="summary">%s</p></div>\n'
        % item for item in items)
    words = "".join('<a class="related" href="/s?q=%s">%s</a> ' % (w, w) for w in related)
    return ("<html><head><title>搜索结果</title></head><body>%s\n%s<div id=\"rs\">%s</div>"
            "</body></html>" % (note, blocks, words))


ITEMS = [
    ("http://www.Example.com/news?id=1&amp;p=2", "中国<b>新闻</b>网", "今日要闻 &nbsp;中国\t新闻"),
    ("http://example.org/a", "Second &amp; more", "  summary with <em>tags</em>  "),
    ("javascript:alert(1)", "<script>x</script>Title", "Content"),
]
write("extract_results", "list_page", utf16(SEP.join(LIST_RULE + [result_page(ITEMS, ["中国", "新闻", "中国"])])))
write("extract_results", "no_result_page",
      utf16(SEP.join(LIST_RULE + [result_page([], [], "没有找到相关网页")])))
TABLE_RULE = ["No results", "<tr>", "<td class=u>", "</td>", "<td class=t>", "</td>",
              "<td class=c>", "</td>", "<li>", "</li>"]
write("extract_results", "table_page", utf16(SEP.join(TABLE_RULE + [
    "<table><tr><td class=u>HTTP://A.example/1</td><td class=t>One</td><td class=c>First</td></tr>"
    "<tr><td class=u>b.example/2</td><td class=t></td><td class=c>no title</td></tr>"
    "<tr><td class=u>c.example/3</td><td class=t>Three</td><td class=c>Third\r\n</td></tr>"
    "</table><ul><li>one</li><li><b></b></li><li>two</li><li>unterminated"])))
# An end marker that begins inside its own start marker.
write("extract_results", "end_inside_start", utf16(SEP.join(
    ["zero", "<div>", "<a href=", "href", "<t>", "</t>", "<c>", "</c>", "", ""]
    + ["<div><a href=x.example>link</a><t>T</t><c>C</c></div>"])))
write("extract_results", "empty_markers", utf16(SEP.join(
    ["none", "", "", "", "", "", "", "", "[", "]"] + ["abc[def]ghi[jkl]"])))

# CleanText and NormalizeUrl.
for name, text in [
    ("tags", "  <b>Hello</b>\r\n <i>world</i> &amp; more  "),
    ("unmatched", "a < b > c < d"),
    ("controls", "\t\x0b\x0c\x1ctext\x1c\r\n"),
    ("url", "HTTP://Example.COM/Path?a=1&amp;b=2&amp;amp;c=http://x"),
    ("cjk_surrogates", "中国\ud83d\ude00 \ud800 Ⅻ İSTANBUL"),
]:
    write("clean_text", name, utf16(text))

# DecodeBody: bytes of a page in each charset, and broken ones.
PAGE = "<p>中国新闻 國學 café</p>"
write("decode_body", "utf8", PAGE.encode("utf-8"))
write("decode_body", "gbk", "<p>中国新闻 电脑</p>".encode("gbk"))
write("decode_body", "big5", "<p>國學 電腦</p>".encode("big5"))
write("decode_body", "latin1", "<p>café ÿ</p>".encode("latin-1"))
write("decode_body", "broken", b"\xe4\xb8\x81\xe4\xb8\x80\xff\xfe\x81\x30\xa1\xa1\xf9\xfe\xc0")

# Keyword encoders and cache keys: a keyword.
for name, text in [
    ("chinese", "中国"), ("mixed", "MP3下载"), ("traditional", "國學"),
    ("ascii", "a b&c=%[keyword]"), ("surrogates", "\ud83d\ude00\ud800x"),
    ("fullwidth", "ＡＢＣ１２３"), ("tab_first", "\tkey"), ("symbols", "€·—…"),
]:
    write("keyword_encoders", name, utf16(text))

# Word segmentation: a search text, optionally U+FFFF and a fuller text.
for name, text in [
    ("mp3", "MP3下载"), ("university", "北京大学研究生"), ("republic", "中华人民共和国"),
    ("names", "司马光和李小明买了三百元的电脑"), ("traditional", "國學電腦"),
    ("fullwidth", "ＭＰ３下载，中国！"), ("revise", "中国,电脑" + SEP + "中国 的电脑 123台"),
    ("blanks", "中国 \t\r\n 人民  ab  the of 12年"),
]:
    write("word_segmentation", name, utf16(text))

# The segmenter core against its steps: a mode byte (bit 0: the installed
# dictionary, bit 1: one byte a character of the target's alphabet), then
# the text. Real texts: some lines of the segmenter's test corpus.
with open(os.path.join(HERE, "..", "tests", "segmentation", "corpus", "translations.txt"),
          encoding="utf-8") as corpus:
    for number, line in enumerate(corpus.read().splitlines()[:40]):
        write("segmenter_core", "corpus_%02d" % number, bytes([number % 2]) + utf16(line))
for name, text in [("names", "欧阳明日 王大明好 王明"), ("numbers", "三千年 三个 2008年8月"),
                   ("traditional", "中華人民共和國 號碼"), ("latin", "MP3下载 The quick")]:
    write("segmenter_core", name, bytes([1]) + utf16(text))
write("segmenter_core", "alphabet", bytes([2]) + bytes(range(0, 96)))

# The queue file (UTF-16LE with a byte-order mark) and the progress file.
BOM = b"\xff\xfe"
write("queue_file", "queue", BOM + utf16("news{k}中国\r\nmp3{k}MP3下载\r\n"))
write("queue_file", "partial_line", BOM + utf16("news{k}中国\r\nnews{k}半"))
write("queue_file", "odd_lines", BOM + utf16("no separator\r\n{k}\r\nsort{k}\r\n\r\r\na{k}b{k}c\r\n") + b"\x00")
write("queue_file", "no_mark", utf16("news{k}中国\r\n"))
write("queue_file", "progress", b"varnex-queue-progress 1\nfile 2049 131\nwatermark 40\ndone 52 80\n")

# Cache files (UTF-16LE with a byte-order mark, CR LF lines).
write("web_cache", "result_cache", BOM + utf16(
    "中国新闻网{k}今日要闻 &nbsp;中国{k}www.example.com/news?id=1&p=2{k}A 2,B 1\r\n"
    "Second &amp; more{k}summary {k} with a separator{k}example.org/a{k}B 3\r\n"
    "Script{k}<script>alert(1)</script>{k}javascript:alert(1){k}C,D 4\r\n"
    "Port{k}&#x4E2D;&#20013;&#128;&#0;{k}localhost:8080/a{k}E, F 5,\r\n"))
write("web_cache", "keyword_cache", BOM + utf16("中国\r\n新闻\r\n\r\n\"quoted\" <b>\r\n"))
write("web_cache", "no_mark", utf16("title{k}content{k}url{k}A 1\r\n"))
write("web_cache", "odd_bytes", BOM + utf16("t{k}c{k}u{k}") + b"\x00\xd8\x41")

# Web requests: query string, Accept-Language, Authorization.
for name, text in [
    ("chinese", "sort=news&q=%E4%B8%AD%E5%9B%BD\nzh-CN,zh;q=0.9,en;q=0.8\nBearer s3cret-token"),
    ("plus_spaces", "q=++MP3+%E4%B8%8B%E8%BD%BD++&sort=mp3\nen-US,en;q=0.9\n"),
    ("bad_sort", "sort=a%7Bk%7Db&q=x%0D%0Ay\nfr;q=1, zh;q=0.5\nbearer   "),
    ("traversal", "sort=..&q=.%2F..%2Fetc\n*\nBasic dXNlcjpwYXNz"),
    ("broken_utf8", "sort=%FF%FE&q=%E4%B8&q=second\nzh;q=2\n"),
]:
    write("web_request", name, text.encode("utf-8"))

# The segmenter's data files, in code page 936: word lists and tables.
write("dictionary_files", "word_list", "北京,北京大学,电脑,中华人民共和国,\r\n~~~~~~~~~,\r\n".encode("gbk"))
write("dictionary_files", "table", "國學習電腦載體國\r\n".encode("gbk"))
write("dictionary_files", "mixed", "mp3,下载,a中,，,,中国，,\r\n".encode("gbk") + b"\x81\x30\xff,")


# The marker suggester: the result page, the keyword, a page without results.
for name in ("ordered-list", "table-rows", "nested-divs", "flat-headings", "mixed-summaries"):
    with open(os.path.join(HERE, "..", "tests", "authoring", "pages", name + ".html"), encoding="utf-8") as page:
        keyword = "茶" if name == "nested-divs" else "tea"
        write("marker_suggestion", name, utf16(page.read() + SEP + keyword + SEP +
                                                 '<p>No results for "zzq".</p>'))

# The HTTP server: one byte that decides where the bytes are cut (a multiple
# of 4: pieces of up to 7 bytes), then what a client sends.
GET = b"GET /static/style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n"
for name, seed, text in [
    ("pipelined", 4, GET + b"\r\n" + GET + b"Connection: close\r\n\r\n"),
    ("form_post", 5, b"POST /admin/test HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
     b"Content-Length: 7\r\n\r\nid=1&q=x"),
    ("chunked_trailer", 8, b"POST /a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"3;ext=1\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n"),
    ("identity_coding", 9, GET + b"Transfer-Encoding: identity\r\n\r\n" + GET + b"\r\n"),
    ("two_hosts", 12, GET + b"Host: b\r\n\r\n"),
    ("http10", 13, b"GET /raise HTTP/1.0\r\n\r\n"),
    ("raise", 16, GET.replace(b"/static/style.css", b"/raise?x=1") + b"\r\n" + GET + b"\r\n"),
    # Past the fuzzer's limits of 1 KiB for a head and 4 KiB for a body.
    ("long_header", 17, GET + b"X-Long: " + b"h" * 1100 + b"\r\n\r\n"),
    ("long_trailer", 20, b"POST /a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"1\r\na\r\n0\r\nX-Trailer: " + b"t" * 1100 + b"\r\n\r\n"),
    ("big_body", 21, b"POST /a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
     + b"400;e=x\r\n" + b"b" * 1024 + b"\r\n" + b"400\r\n" + b"b" * 1024 + b"\r\n" * 3),
]:
    write("http_server", name, bytes([seed]) + text)
