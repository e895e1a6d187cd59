// The marker suggester on pages of several layouts: the example engines'
// three and pages written here in other shapes. For each page the items a
// reader sees are written out by hand; the suggested markers, run through
// the extraction core, must cut exactly those.
#include "authoring/marker_suggestion.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "authoring/rule_checks.h"
#include "platform/text.h"
#include "results/page_extraction.h"
#include "search/rule_request.h"

namespace varnex {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// Reads a page from the source tree as bytes and decodes it by the given charset, as a rule's
// Charset would. A file that did not open fails the test through EXPECT_TRUE, yet its empty bytes
// are still decoded and returned, so the caller's later checks report as well.
std::u16string ReadPage(const std::string& path, const std::u16string& charset) {
  std::ifstream in(std::string(VARNEX_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_TRUE(in) << path;
  return DecodeBody(bytes.str(), charset);
}

// One result as the reader sees it, in UTF-8 so that gtest shows readable text on a mismatch.
struct SeenItem {
  std::string url;  // as NormalizeUrl gives it
  std::string title;
  std::string content;  // the summary the reader sees; for a page whose
                        // items lack some, a text the content must begin with
};

// Collects what ExtractPage reports, in the order reported, converted to UTF-8 for comparison with
// the hand-written SeenItem values.
struct Cut : ExtractionSink {
  std::vector<SeenItem> items;
  std::vector<std::string> keywords;
  void Item(std::u16string url, std::u16string title, std::u16string content) override {
    items.push_back({Utf16ToUtf8(url), Utf16ToUtf8(title), Utf16ToUtf8(content)});
  }
  void Keyword(std::u16string word) override { keywords.push_back(Utf16ToUtf8(word)); }
};

// One page under test with the items and related keywords a reader sees on it, in page order;
// keyword is the search text that SuggestMarkers is given.
struct Layout {
  const char* name;
  const char* path;
  const char16_t* charset;
  const char* keyword;
  bool whole_summaries;  // false: some items lack a summary; content begins with it
  std::vector<SeenItem> items;
  std::vector<std::string> keywords;
};

// Pages of the example engines first, each in its own charset (the Gamma page in traditional
// characters and Big5), then pages written for this test in layouts the example engines lack. In
// the last one, the items that lack a summary list a date as the text their content must begin
// with.
const Layout kLayouts[] = {
    {"example engine Alpha: divs with an id each",
     "examples/engines/alpha-utf8.html",
     u"utf-8",
     "中国",
     true,
     {{"baike.example.com/item/%e4%b8%ad%e5%9b%bd", "中国_百科",
       "中华人民共和国，简称中国，位于亚洲东部、太平洋西岸，首都北京，是世界上人口最多的国家之一"
       "。"},
      {"www.gov.example.cn/", "中国政府网_中央人民政府门户网站",
       "中国政府网是国务院和国务院各部门在互联网上发布政务信息、提供在线服务的综合平台。"},
      {"map.example.com/china/", "中国地图全图高清版_地图网",
       "中国地图全图，包括各省、自治区、直辖市的行政区划、主要城市与交通线路，可放大查看。"},
      {"www.news.example.com/china/", "中国新闻网_国内新闻",
       "中国新闻网全天候报道国内外新闻，涵盖时政、财经、社会、文化、体育等频道。"},
      {"travel.example.com/china/", "中国旅游攻略_必去景点推荐",
       "从长城、故宫到桂林山水，中国最值得一去的五十个景点和出行建议。"},
      {"www.geo.example.com/", "中国国家地理_地理与人文",
       "中国国家地理杂志网站，介绍自然地理、人文历史、探险与摄影作品。"},
      {"edu.example.com/rank/2024.html", "2024中国大学排名_教育频道",
       "2024年中国大学综合排名，按学科、地区和办学类型分类查询。"},
      {"www.stats.example.cn/data/", "中国统计年鉴_统计数据",
       "中国统计年鉴收录全国和各省经济、社会发展的主要统计数据。"},
      {"https://www.daily.example.com/", "中国日报网_英文新闻",
       "中国日报网提供中英文新闻、评论和双语学习内容。"}},
     {"中国地图", "中国历史", "中国人口", "中国有多少个省", "中国GDP", "中国国歌"}},
    {"example engine Beta: a table per item, summary up to a line break",
     "examples/engines/beta-gbk.html",
     u"gb2312",
     "中国",
     true,
     {{"www.gov.example.cn/", "中国政府网",
       "中国政府网是国务院和国务院各部门，以及各省、自治区、直辖市人民政府在互联网上发布政务信息的"
       "平台。"},
      {"baike.example.com/item/%e4%b8%ad%e5%9b%bd", "中国 - 百科",
       "中国是以汉族为主体民族的多民族国家，通用汉语、汉字，陆地面积约960万平方千米。"},
      {"www.news.example.com/china/", "中国新闻网 - 新闻中心",
       "每日更新的中国新闻，国内要闻、地方新闻与图片报道。"},
      {"www.weather.example.cn/", "中国天气网 - 天气预报查询",
       "全国两千多个城市的天气预报、空气质量和生活指数，一周天气早知道。"},
      {"history.example.org/china/timeline.html", "中国历史朝代顺序表",
       "夏、商、周、秦、汉、三国、晋、南北朝、隋、唐、五代十国、宋、元、明、清，中国历史年表一览"
       "。"},
      {"www.news.example.com/search?kw=%d6%d0%b9%fa&page=1", "中国 - 新闻搜索",
       "与中国有关的最新新闻报道，按时间排序。"},
      {"www.stats.example.cn/data/", "中国统计年鉴 - 数据查询",
       "国民经济和社会发展统计数据，可按年份与地区查询。"},
      {"www.bank.example.com/", "中国银行 - 个人金融",
       "个人存款、贷款、信用卡与外汇服务，网上银行登录入口。"},
      {"www.post.example.cn/", "中国邮政 - 邮件查询",
       "国内国际邮件、包裹查询，邮政编码与网点查询。"}},
     {"中国地图", "中国新闻", "中国天气", "中国银行", "中国历史"}},
    {"example engine Gamma: list items with a div inside, Big5",
     "examples/engines/gamma-big5.html",
     u"big5",
     "中國",
     true,
     {{"baike.example.com/item/%e4%b8%ad%e5%9b%bd", "中國 - 百科",
       "中華人民共和國，簡稱中國，位於亞洲東部，首都北京，人口超過十四億。"},
      {"zh.wiki.example.org/wiki/%e4%b8%ad%e5%9c%8b", "中國 - 維基百科，自由的百科全書",
       "中國是以華夏文明為源泉、中華文化為基礎的國家，擁有數千年的歷史。"},
      {"history.example.org/china/timeline.html", "中國歷史年表 - 歷代朝代",
       "從夏、商、周到明、清，中國歷代朝代的起訖年份與都城一覽。"},
      {"map.example.com/china/", "中國地圖 - 各省行政區劃",
       "中國各省、自治區、直轄市地圖，附主要城市與鐵路路線。"},
      {"www.times.example.com.tw/", "中國時報 - 即時新聞",
       "即時新聞、政治、財經、生活與國際新聞，每日更新。"},
      {"travel.example.com/china/", "中國旅遊指南 - 景點介紹",
       "長城、故宮、兵馬俑與桂林山水，中國熱門景點與交通資訊。"},
      {"www.literature.example.com.tw/", "中國古典文學網",
       "唐詩、宋詞、元曲與明清小說的原文、注釋與賞析。"},
      {"www.tea.example.com.tw/", "中國茶文化 - 茶葉與茶藝",
       "綠茶、烏龍茶、紅茶的產地與沖泡方法，茶藝的歷史與禮儀。"},
      {"www.gov.example.cn/", "中華人民共和國中央人民政府",
       "中央人民政府入口網站，政策、法規與政府公報。"}},
     {"中國歷史", "中國地圖", "中國人口", "中國文化", "中國茶"}},
    {"an ordered list, class before href, a navigation list before it",
     "tests/authoring/pages/ordered-list.html",
     u"utf-8",
     "tea",
     true,
     {{"https://www.example.org/green-tea", "Green tea and its history",
       "How green tea is grown, picked and dried, from the hills of Zhejiang to the cup."},
      {"shop.example.com/oolong?id=12&ref=list", "Oolong tea shop",
       "Buy oolong by the gram. Free shipping on orders over 30 euros."},
      {"wiki.example.net/tea", "Tea - Encyclopedia",
       "Tea is an aromatic beverage prepared by pouring hot water over cured leaves."},
      {"https://brew.example.com/guide/", "A guide to brewing tea",
       "Water temperature, steeping time and the right amount of leaves."}},
     {"green tea", "tea ceremony", "bubble tea"}},
    {"table rows, the summary between line breaks",
     "tests/authoring/pages/table-rows.html",
     u"utf-8",
     "tea",
     true,
     {{"tea.example.org/", "The Tea Council", "News and studies about tea and health."},
      {"www.example.com/black-tea.html", "Black tea - varieties",
       "Assam, Darjeeling, Ceylon and Keemun compared."},
      {"history.example.net/tea-trade", "The tea trade",
       "Three centuries of ships, ports and prices."}},
     {"tea cups", "tea pots"}},
    {"nested divs, the title inside the link, an attribute that differs per item",
     "tests/authoring/pages/nested-divs.html",
     u"utf-8",
     "茶",
     true,
     {{"https://baike.example.com/item/茶", "茶 - 百科",
       "茶是以茶树的叶子和芽制成的饮品，起源于中国，现已传遍世界。"},
      {"https://www.tea.example.cn/longjing", "西湖龙井茶的产地与采摘",
       "龙井茶产于杭州西湖一带，以色绿、香郁、味甘、形美著称。"},
      {"news.example.com/2024/tea-market", "今年春茶市场行情",
       "受天气影响，今年春茶上市时间推迟，价格略有上涨。"}},
     {"绿茶", "红茶", "茶叶", "茶道"}},
    {"headings without an element around each item, href after target",
     "tests/authoring/pages/flat-headings.html",
     u"utf-8",
     "tea",
     true,
     {{"www.example.org/matcha", "Matcha: powdered green tea",
       "Shade-grown leaves, ground in stone mills into a fine powder."},
      {"www.example.org/pu-erh", "Pu-erh tea",
       "A fermented tea from Yunnan that is often aged for years."},
      {"recipes.example.com/chai", "Masala chai recipe",
       "Black tea simmered with milk, ginger, cardamom and cinnamon."}},
     {}},
    {"list items with and without a summary",
     "tests/authoring/pages/mixed-summaries.html",
     u"utf-8",
     "tea",
     false,
     {{"a.example.com/white-tea", "White tea", "The least processed tea, made from young buds."},
      {"b.example.com/tea-prices", "Tea prices today", "2024-06-12"},
      {"c.example.com/yellow", "Yellow tea, a rarity",
       "Rare and slowly yellowed under damp cloth."},
      {"d.example.com/tea-set", "Tea sets for two", "2024-01-09"}},
     {}},
};

// For each layout the suggested markers must cut exactly the hand-listed items and keywords. An
// ASSERT failure returns from the whole test, so a layout whose markers are not found or whose
// item count differs stops the layouts after it.
TEST(MarkerSuggestionTest, MarkersCutExactlyTheItemsOfEveryLayout) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const std::u16string page = ReadPage(layout.path, layout.charset);
    const MarkerSuggestion suggestion = SuggestMarkers(page, Utf8ToUtf16(layout.keyword));
    // The note is printed only when nothing was found.
    ASSERT_TRUE(suggestion.found) << suggestion.note;

    Cut cut;
    // The markers run through the same extraction core a search uses, so the test checks what a
    // rule with them would really cut.
    ExtractPage(suggestion.markers, page, cut);
    // Equal counts first, so the loop below can index layout.items by cut's index.
    ASSERT_EQ(cut.items.size(), layout.items.size());
    for (size_t i = 0; i < cut.items.size(); ++i) {
      // Items are traced from 1, as a reader counts them.
      SCOPED_TRACE(i + 1);
      const SeenItem& seen = layout.items[i];
      EXPECT_EQ(cut.items[i].url, seen.url);
      EXPECT_EQ(cut.items[i].title, seen.title);
      if (layout.whole_summaries) {
        EXPECT_EQ(cut.items[i].content, seen.content);
      } else {
        // For such layouts the expected text is only a prefix: any content that starts with it
        // passes.
        EXPECT_TRUE(cut.items[i].content.starts_with(seen.content)) << cut.items[i].content;
      }
      // An empty content fails even where the expected text is only a prefix.
      EXPECT_FALSE(cut.items[i].content.empty());
    }
    // Keywords must match in order and in number; layouts with no related keywords expect none to
    // be cut.
    EXPECT_EQ(cut.keywords, layout.keywords);

    // What `varnex rules add` would check passes once the rule has what the
    // page cannot tell: its Sort, URL and charset.
    EngineRule rule{0, u"web", 0, suggestion.markers};
    rule.record.URL = u"http://search.example/?q=[keyword]";
    rule.record.Charset = layout.charset;
    // gtest streams the message only on failure, so front() is read only when the list of problems
    // is not empty.
    EXPECT_TRUE(RuleProblems(rule).empty()) << RuleProblems(rule).front().text;
    // ZeroHTML marks a page without results, so it must not occur on a page that has some.
    EXPECT_EQ(page.find(suggestion.markers.ZeroHTML), std::u16string::npos);
  }
}

// SuggestZeroHtml takes the results page, its keyword, a page without results, and optionally the
// keyword that page was asked for.
TEST(MarkerSuggestionTest, NoResultsMarkerComesFromTheEmptyPageWithoutTheKeyword) {
  const std::u16string page = ReadPage("examples/engines/alpha-utf8.html", u"utf-8");
  const std::u16string empty =
      u"<html><head><title>中国_Alpha搜索</title></head>\n"
      u"<body><div class=\"nors\"><p>抱歉，没有找到与“中国”相关的网页。</p></div></body></html>\n";
  const std::u16string zero = SuggestZeroHtml(page, u"中国", empty);
  // The empty page reads 抱歉，没有找到与“中国”…; the expected marker ends just before the quoted keyword,
  // so it holds no search text.
  EXPECT_EQ(zero, u"抱歉，没有找到与");
  EXPECT_NE(empty.find(zero), std::u16string::npos);

  // A page without results asked for another keyword, which it quotes.
  const std::u16string other = u"<p>找不到和您的查询 \"zzq\" 相符的网页。</p>";
  EXPECT_EQ(SuggestZeroHtml(page, u"中国", other, u"zzq"), u"找不到和您的查询");
  // The same marker is expected whether or not the other page's keyword is passed.
  EXPECT_EQ(SuggestZeroHtml(page, u"中国", other), u"找不到和您的查询");

  // Without an empty page: a marker that stands on no page, even one that
  // holds the first choice.
  const std::u16string plain = SuggestZeroHtml(page, u"中国", u"");
  // Non-empty, since find of an empty string returns 0 and would match every page.
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(page.find(plain), std::u16string::npos);
  // The results page with the first suggestion appended: the suggestion for it must again stand
  // nowhere on it, so it cannot be the first one.
  const std::u16string tricky = page + plain;
  EXPECT_EQ(tricky.find(SuggestZeroHtml(tricky, u"中国", u"")), std::u16string::npos);
}

// Pages that are empty, without links, with one link, with broken markup, or with two bare links;
// the test requires a ZeroHTML marker for each, whatever SuggestMarkers finds.
TEST(MarkerSuggestionTest, PagesWithoutRepeatedResultsGetNoItemMarkers) {
  for (const char16_t* page :
       {u"", u"<html><body><p>Nothing to see</p></body></html>",
        u"<a href=\"http://one.example/\">only one link</a>", u"<<<a href=\"x\"",
        u"<a href='http://a.example/'>a</a><a href='http://b.example/'>b</a>"}) {
    SCOPED_TRACE(Utf16ToUtf8(page));
    const MarkerSuggestion suggestion = SuggestMarkers(page, u"a");
    EXPECT_FALSE(suggestion.markers.ZeroHTML.empty());
    // The two-link page may be found or not; only when nothing is found must a note say why and
    // CycBorder be left empty.
    if (!suggestion.found) {
      EXPECT_FALSE(suggestion.note.empty());
      EXPECT_TRUE(suggestion.markers.CycBorder.empty());
    }
  }
}

}  // namespace
}  // namespace varnex
