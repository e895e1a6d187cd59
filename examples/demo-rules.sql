-- The rules of the demo (scripts/demo): three engines of Sort "web" that read
-- the example result pages of examples/engines/, served by
-- examples/engines/engine_server.py on 127.0.0.1. ENGINE_PORT stands for the
-- server's port; the demo replaces it before it runs the statements on a
-- catalogue made by `varnex init`. See example-rule.sql for what each column
-- means.
--
-- Each engine has a page layout of its own and so a rule of its own; each
-- rule's markers are the texts around the fields of its page. All three
-- engines find some of the same pages, which the result cache lists once with
-- every engine that found them and where.

INSERT INTO Engine (
  ID, Sort, State, Engine, URL, Charset, HeaderName, HeaderValue, ZeroHTML, CycBorder,
  URLStart, URLEnd, TitleStart, TitleEnd, ContentStart, ContentEnd, WordStart, WordEnd
) VALUES
-- Alpha answers in UTF-8 and takes the keyword as UTF-8. A result block:
--   <div class="result c-container" id="1">
--   <h3 class="t"><a href="http://..." target="_blank"><em>中国</em>_百科</a></h3>
--   <div class="c-abstract">summary</div> ...
-- and related searches as <th><a href="...">中国地图</a></th>.
(1, 'web', 1, 'Alpha',
 'http://127.0.0.1:ENGINE_PORT/alpha/search?q=[keyword]', 'utf-8', NULL, NULL,
 '抱歉，没有找到与',
 '<div class="result c-container"',
 '<h3 class="t"><a href="', '" target="_blank">',
 'target="_blank">', '</a></h3>',
 '<div class="c-abstract">', '</div>',
 '<th>', '</th>'),
-- Beta answers in GBK (code page 936) and takes the keyword in GB2312; the
-- rule sends a Referer header in place of the default User-Agent. A block:
--   <table class="result" id="1" ...><tr><td class="f">
--   <a href="http://..." target="_blank"><font size="3">title</font></a><br>
--   <font size="-1">summary<br><font color="#008000">address, size, date</font> ...
-- and related searches as <td nowrap class="f14"><a href="...">中国地图</a></td>.
(2, 'web', 1, 'Beta',
 'http://127.0.0.1:ENGINE_PORT/beta/s?wd=[keyword]', 'gb2312',
 'Referer', 'http://127.0.0.1:ENGINE_PORT/beta/',
 '找不到和您的查询',
 '<table class="result"',
 '<a href="', '" target="_blank">',
 '<font size="3">', '</font></a>',
 '<font size="-1">', '<br><font color="#008000">',
 '<td nowrap class="f14">', '</td>'),
-- Gamma answers in Big5 (code page 950) and takes the keyword in Big5, so
-- that a character Big5 lacks (国 of 中国) reaches it as "?". A block:
--   <li><div class="res"><div class="hd"><a href="http://..." class="title">中國 - 百科</a></div>
--   <div class="abs">summary</div> ...
-- and related searches as <li class="rel"><a href="...">中國歷史</a></li>.
(3, 'web', 1, 'Gamma',
 'http://127.0.0.1:ENGINE_PORT/gamma/search?p=[keyword]', 'big5', NULL, NULL,
 '找不到符合',
 '<div class="res">',
 '<a href="', '" class="title">',
 'class="title">', '</a></div>',
 '<div class="abs">', '</div>',
 '<li class="rel">', '</li>'),
-- A rule with State 0 is kept in the catalogue but never asked.
(4, 'web', 0, 'Delta',
 'http://127.0.0.1:ENGINE_PORT/delta/search?q=[keyword]', 'utf-8', NULL, NULL,
 'No results', '<li class="hit">',
 '<a href="', '">', '">', '</a>', '<p>', '</p>', NULL, NULL);
