#include "web/stylesheet.h"

namespace web {

// Small screens first; wider screens only get a measure and margins.
const std::string_view kStylesheet = R"css(*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%}
body{margin:0;font:16px/1.5 system-ui,-apple-system,"Segoe UI","PingFang SC","Noto Sans CJK SC","Microsoft YaHei",sans-serif;color:#1f2328;background:#fff}
header{background:#f6f8fa;border-bottom:1px solid #d0d7de;padding:.75rem 1rem}
footer{border-top:1px solid #d0d7de;padding:.75rem 1rem;font-size:.875rem}
footer a{color:#0969da}
header .site{display:inline-block;margin:0 0 .5rem;font-weight:600;color:#1f2328;text-decoration:none}
form.search,form.tester{display:flex;flex-wrap:wrap;gap:.5rem;max-width:46rem}
form label{position:absolute;left:-9999px}
form.tester label{position:static;width:100%;font-size:.875rem;color:#57606a}
select,input,button{font:inherit;padding:.5rem .625rem;border:1px solid #d0d7de;border-radius:6px;background:#fff;color:inherit}
input[type=search],input[type=text],input[type=password]{flex:1 1 12rem;min-width:0}
button{background:#1f6feb;border-color:#1f6feb;color:#fff;cursor:pointer}
button:focus,input:focus,select:focus{outline:2px solid #0969da;outline-offset:1px}
main{padding:1rem;max-width:46rem}
h1{font-size:1.25rem;margin:.25rem 0 1rem}
h2{font-size:1rem;margin:1.5rem 0 .5rem;color:#57606a}
.note{color:#57606a;font-size:.875rem}
.message{padding:.75rem 1rem;border:1px solid #d4a72c;background:#fff8c5;border-radius:6px}
.message.error{border-color:#ff8182;background:#ffebe9}
ol.results{list-style:none;margin:0;padding:0}
ol.results li{margin:0 0 1.25rem;overflow-wrap:anywhere}
.results .title{font-size:1.0625rem;color:#0969da;text-decoration:none}
.results span.title{color:inherit}
.results a.title:hover{text-decoration:underline}
.results a.title:visited{color:#8250df}
.results .summary{margin:.25rem 0;color:#1f2328}
.results .meta{margin:0;font-size:.8125rem;color:#57606a;display:flex;flex-wrap:wrap;gap:.25rem 1rem}
.results .url{color:#1a7f37}
.engines .engine{display:inline-block;margin-right:.5rem}
.engines .position{font-weight:600}
ul.chips{list-style:none;margin:0;padding:0;display:flex;flex-wrap:wrap;gap:.5rem}
ul.chips li{border:1px solid #d0d7de;border-radius:999px;padding:.125rem .75rem;font-size:.875rem}
ul.chips a{color:#0969da;text-decoration:none}
dl.item{margin:0 0 1rem;padding:.5rem .75rem;border:1px solid #d0d7de;border-radius:6px;overflow-wrap:anywhere}
dl.item dt{font-size:.75rem;color:#57606a}
dl.item dd{margin:0 0 .25rem}
pre{white-space:pre-wrap;overflow-wrap:anywhere;background:#f6f8fa;padding:.75rem;border-radius:6px}
.table{overflow-x:auto}
table.stats{border-collapse:collapse;font-size:.875rem}
table.stats th,table.stats td{padding:.25rem .5rem;border-bottom:1px solid #d0d7de;text-align:left;vertical-align:top}
table.stats td.number{text-align:right;font-variant-numeric:tabular-nums}
@media (prefers-color-scheme:dark){body{background:#0d1117;color:#e6edf3}header{background:#161b22;border-color:#30363d}footer{border-color:#30363d}footer a{color:#58a6ff}header .site,.results .summary,.results span.title{color:#e6edf3}select,input{background:#0d1117;border-color:#30363d}.results .title,ul.chips a{color:#58a6ff}.results .url{color:#3fb950}.note,h2,.results .meta{color:#8b949e}pre{background:#161b22}.message{background:#3b2300;border-color:#9e6a03}.message.error{background:#490202;border-color:#f85149}}
)css";

}  // namespace web
