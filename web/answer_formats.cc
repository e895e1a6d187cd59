/*
 * Maps the request's format parameter to an AnswerFormat. It then writes a search answer's body
 * and content type in that format by handing off to the JSON, RSS or CSV serializer.
 */
#include "web/answer_formats.h"

#include "web/answer_csv.h"
#include "web/answer_json.h"
#include "web/answer_rss.h"

namespace web {

std::optional<AnswerFormat> AnswerFormatOf(const HttpRequest& request) {
  // An absent parameter means JSON. A present but empty one matches no case and gives nullopt,
  // because presence is checked before the value is compared.
  if (!request.HasParam("format")) return AnswerFormat::kJson;
  const std::string format = request.Param("format");
  if (format == "json") return AnswerFormat::kJson;
  if (format == "rss") return AnswerFormat::kRss;
  if (format == "csv") return AnswerFormat::kCsv;
  return std::nullopt;
}

void WriteAnswer(AnswerFormat format, const SearchAnswer& search, std::string_view origin,
                 HttpAnswer& answer) {
  switch (format) {
    case AnswerFormat::kJson:
      answer.content_type = "application/json; charset=utf-8";
      answer.body = AnswerToJson(search);
      return;
    case AnswerFormat::kRss:
      answer.content_type = kRssContentType;
      answer.body = AnswerToRss(search, origin);
      return;
    case AnswerFormat::kCsv:
      answer.content_type = kCsvContentType;
      // Only CSV is sent as a download, under the same file name whatever the query.
      answer.SetHeader("Content-Disposition", "attachment; filename=\"search-results.csv\"");
      answer.body = AnswerToCsv(search);
      return;
  }
}

}  // namespace web
