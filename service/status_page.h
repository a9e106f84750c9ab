#pragma once
// "/": the status page, one self-contained HTML page. Its script reads
// status.json from the same server every two seconds and draws it; it
// needs nothing else (no font, image, style sheet or script from outside),
// so the page works on a server without internet and under a security
// policy that allows inline code and same-origin fetches only. Every text
// from outside (authors, callers, subjects, error lines) is set as text,
// never parsed as HTML.
#include <string>

namespace sm {

const std::string& StatusPageHtml();

}  // namespace sm
