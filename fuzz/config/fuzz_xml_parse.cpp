// Any text given to the tag-language parser yields a message, never a crash,
// and the element it isolates lies inside the text it was given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  auto inside = [&](std::string_view part) {
    return part.empty() || (part.data() >= begin && part.data() + part.size() <= end);
  };

  // Walk the text the way the section loaders do: one element, then its
  // children, then the elements after it.
  std::string_view rest = text;
  for (int element = 0; element < 64; ++element) {
    sm::XmlElementView outer;
    if (sm::XmlParseElement(rest, outer) != "OK") break;
    if (!inside(outer.Content) || !inside(outer.Rest) || outer.Rest.size() >= rest.size()) abort();
    std::string_view children = outer.Content;
    for (int child = 0; child < 64; ++child) {
      sm::XmlElementView inner;
      if (sm::XmlParseElement(children, inner) != "OK") break;
      if (!inside(inner.Content) || !inside(inner.Rest)) abort();
      sm::XmlGetString(inner.Name, outer.Content, "");
      children = inner.Rest;
    }
    rest = outer.Rest;
  }

  std::string message;
  sm::ValidateCommandTable(text, message);
  sm::XmlGetInt("A", text, 0);
  sm::XmlGetFloat("A", text, 0);
  sm::XmlGetBool("A", text, false);

  if (sm::XmlUnescape(sm::XmlEscape(text)) != text) abort();
  return 0;
}
