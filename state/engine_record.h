// An engine rule in memory: how one search engine is asked and how its result
// page is read. A plain value; copies on different threads are independent.
#ifndef VARNEX_STATE_ENGINE_RECORD_H_
#define VARNEX_STATE_ENGINE_RECORD_H_

#include <string>

namespace varnex {

// One engine rule: the fifteen text columns of a row of table Engine, NULL
// held as "".
struct EngineRecord {
  std::u16string Engine;
  std::u16string URL;
  std::u16string Charset;
  std::u16string HeaderName;
  std::u16string HeaderValue;
  std::u16string ZeroHTML;
  std::u16string CycBorder;
  std::u16string URLStart;
  std::u16string URLEnd;
  std::u16string TitleStart;
  std::u16string TitleEnd;
  std::u16string ContentStart;
  std::u16string ContentEnd;
  std::u16string WordStart;
  std::u16string WordEnd;
};

}  // namespace varnex

#endif  // VARNEX_STATE_ENGINE_RECORD_H_
