// Reads an XML document with expat (a parser that refuses any document that
// is not well-formed) into a small tree, for tests of the documents the
// server writes. Header-only; link EXPAT::EXPAT.
#ifndef VARNEX_TESTS_SUPPORT_XML_DOCUMENT_H_
#define VARNEX_TESTS_SUPPORT_XML_DOCUMENT_H_

#include <expat.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnex_test {

struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // the text directly inside, joined
  std::vector<std::unique_ptr<XmlElement>> children;

  // The children named `child`.
  std::vector<const XmlElement*> All(std::string_view child) const {
    std::vector<const XmlElement*> found;
    for (const auto& element : children) {
      if (element->name == child) found.push_back(element.get());
    }
    return found;
  }
  // The text of the first child named `child`, or "".
  std::string TextOf(std::string_view child) const {
    auto found = All(child);
    return found.empty() ? "" : found.front()->text;
  }
};

struct XmlDocument {
  std::unique_ptr<XmlElement> root;
  std::string error;  // empty when the document is well-formed
};

inline XmlDocument ParseXml(std::string_view text) {
  struct State {
    XmlDocument document;
    std::vector<XmlElement*> open;
  } state;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* state = static_cast<State*>(data);
        auto element = std::make_unique<XmlElement>();
        element->name = name;
        for (int i = 0; attributes[i] != nullptr; i += 2) element->attributes[attributes[i]] = attributes[i + 1];
        XmlElement* raw = element.get();
        if (state->open.empty()) {
          state->document.root = std::move(element);
        } else {
          state->open.back()->children.push_back(std::move(element));
        }
        state->open.push_back(raw);
      },
      [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* chars, int length) {
    auto* state = static_cast<State*>(data);
    if (!state->open.empty()) state->open.back()->text.append(chars, static_cast<size_t>(length));
  });
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_ERROR) {
    state.document.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                           std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  return std::move(state.document);
}

}  // namespace varnex_test

#endif  // VARNEX_TESTS_SUPPORT_XML_DOCUMENT_H_
