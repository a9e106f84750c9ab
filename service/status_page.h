#pragma once
// "/": the status page, one self-contained HTML page. Its script reads
// status.json from the same server every two seconds and draws it; it
// needs nothing else (no font, image, style sheet or script from outside),
// so the page works on a server without internet and under a security
// policy that allows its own script (by its hash) and same-origin fetches
// only. Every text
// from outside (authors, callers, subjects, error lines) is set as text,
// never parsed as HTML.
#include <string>
#include <string_view>

namespace sm {

const std::string& StatusPageHtml();

// The Content-Security-Policy the page is served with: its one script is
// allowed by its SHA-256, so that markup which ever slipped into the page
// (an onerror attribute, a script element) would not run.
const std::string& StatusPagePolicy();

// Standard base64 of bytes (RFC 4648, with padding).
std::string Base64Text(std::string_view bytes);

}  // namespace sm
