-- An example search rule: one row of the table Engine (see
-- engine-sqlserver.sql, engine-postgresql.sql, or `varnex init` for SQLite).
-- The statement runs unchanged on all three.
--
-- The rule reads the result page of an imagined engine at
-- search.example.com. Its result page looks like this:
--
--   <ol>
--   <li class="hit"><h3><a href="http://www.example.org/page">An <b>example</b> page</a></h3>
--   <p class="summary">What the page is about.</p></li>
--   <li class="hit"><h3><a href="http://www.example.net/">Another page</a></h3>
--   <p class="summary">More about it.</p></li>
--   </ol>
--   <div>Related: <span class="rel">first keyword</span> <span class="rel">second keyword</span></div>
--
-- and, when the engine found nothing, "No results were found".
--
-- How the page is read. Each result block begins where CycBorder occurs. In
-- a block the link, the title and the summary are cut in this order, each as
-- the text between its start marker and the next end marker; the end marker
-- must begin less than 255 characters after its start marker begins, or the
-- field is not found. Titles, summaries and keywords lose their tags, line
-- breaks and surrounding spaces; links are lower-cased, lose "http://" and
-- get "&amp;" turned into "&". An item is kept only when link, title and
-- summary are all non-empty. At most 100 blocks are read from a page. The
-- related keywords are cut after the last block, at most ten a page.
--
-- Markers are compared exactly: case, spaces and line breaks count. Pitfalls:
--   * An empty ZeroHTML is found in every page: the rule then yields nothing.
--   * An empty CycBorder yields no items.
--   * An end marker that also occurs inside its own start marker (URLStart
--     'href="' with URLEnd '"') stops the extraction of the page with an
--     error. Here URLEnd is '">', which '<h3><a href="' does not contain.
--   * A ContentEnd equal to CycBorder ends every block before its item is
--     kept: the rule yields no items.
INSERT INTO Engine (
  ID, Sort, State, Engine, URL, Charset, HeaderName, HeaderValue, ZeroHTML, CycBorder,
  URLStart, URLEnd, TitleStart, TitleEnd, ContentStart, ContentEnd, WordStart, WordEnd
) VALUES (
  -- ID: identifies the rule; the rules of one Sort are asked in ascending
  -- ID order, and only the three lowest enabled ones. The rule tester
  -- selects a rule by it.
  1,
  -- Sort: the category; a search for a Sort asks the rules whose Sort equals
  -- it exactly.
  'web',
  -- State: 1 enables the rule; any other value keeps it out of searches.
  1,
  -- Engine: the display name that every item from this engine carries in
  -- the result cache.
  'Example Search',
  -- URL: the query URL; every "[keyword]" is replaced by the search keyword
  -- in the form that Charset selects.
  'http://search.example.com/search?q=[keyword]&lang=zh',
  -- Charset: "utf-8", "gb2312", "big5" or "iso-8859-1", in lower case. It
  -- selects the keyword's form in the URL (percent-encoded UTF-8, GB2312 or
  -- Big5; as it is for iso-8859-1, but for what would change the URL) and
  -- decodes the result page. Any other value puts no keyword into the URL.
  'utf-8',
  -- HeaderName, HeaderValue: one request header. When both are non-empty it
  -- is sent instead of the default User-Agent header; otherwise the default
  -- User-Agent header is sent. NULL for neither.
  'Referer',
  'http://search.example.com/',
  -- ZeroHTML: text that stands on the page when the engine found nothing; a
  -- page that contains it yields neither items nor keywords.
  'No results were found',
  -- CycBorder: the text that begins each result block.
  '<li class="hit">',
  -- URLStart, URLEnd: around the link of an item.
  '<h3><a href="',
  '">',
  -- TitleStart, TitleEnd: around its title. The search for the title starts
  -- where the link ended, on the '">' behind it.
  '">',
  '</a></h3>',
  -- ContentStart, ContentEnd: around its summary.
  '<p class="summary">',
  '</p>',
  -- WordStart, WordEnd: around each related keyword; with either of them
  -- empty no keywords are read.
  '<span class="rel">',
  '</span>'
);
