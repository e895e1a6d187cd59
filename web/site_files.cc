#include "web/site_files.h"

namespace web {

// A magnifying glass over three result lines, in the pages' link blue.
const std::string_view kFavicon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\">"
    "<rect width=\"32\" height=\"32\" rx=\"6\" fill=\"#0969da\"/>"
    "<path d=\"M7 9h10M7 14h7M7 19h5\" stroke=\"#fff\" stroke-width=\"2\" stroke-linecap=\"round\"/>"
    "<circle cx=\"19\" cy=\"17\" r=\"5\" fill=\"none\" stroke=\"#fff\" stroke-width=\"2.5\"/>"
    "<path d=\"M22.5 20.5l4 4\" stroke=\"#fff\" stroke-width=\"3\" stroke-linecap=\"round\"/>"
    "</svg>\n";

// The home page may be indexed; a search page or answer starts a search of
// every engine, and the rest is for operators.
const std::string_view kRobotsText =
    "User-agent: *\n"
    "Disallow: /search\n"
    "Disallow: /api/\n"
    "Disallow: /admin\n"
    "Disallow: /stats\n";

}  // namespace web
