/*
 * Serves the status page as one constant HTML document and derives the Content-Security-Policy
 * that lets only a script with its inline script's hash run. The page's script fetches status.json
 * two seconds after each attempt ends and redraws the header, cards, channel tiles and queue
 * tables from it. When a fetch fails or times out after five seconds, the script keeps the last
 * drawing, dims it and shows a banner with the time the failures began. StatusPagePolicy hashes
 * the script text itself, so any edit to the script changes the policy with it.
 */
#include "service/status_page.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace sm {

namespace {

// The script builds every element with createElement and sets texts with
// textContent: the data holds what callers, authors and import files
// typed. When status.json does not come, the last figures stay on the
// page, dimmed, under a banner that says since when.
constexpr const char* kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<title>Solmerad Server</title>
<style>
:root{--bg:#eef1f4;--card:#fff;--ink:#18212b;--mute:#5f6b78;--line:#d8dee5;--good:#1e8e3e;
--bad:#d32f2f;--warn:#c77700;--call:#1a73e8;--callbg:#e8f0fe;--badbg:#fdecea}
@media (prefers-color-scheme:dark){:root{--bg:#0f1419;--card:#1a2129;--ink:#e4e9ee;--mute:#8d99a6;
--line:#2b3540;--good:#3fb95f;--bad:#ef5350;--warn:#f0a030;--call:#5c9cf5;--callbg:#16263d;
--badbg:#3a1d1d}}
*{box-sizing:border-box}
body{margin:0;font:15px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;
background:var(--bg);color:var(--ink)}
header{display:flex;flex-wrap:wrap;align-items:center;gap:.2rem .8rem;padding:.7rem 1rem;
background:var(--card);border-bottom:1px solid var(--line)}
h1{font-size:1.3rem;margin:0 .2rem 0 0}
h2{font-size:.75rem;text-transform:uppercase;letter-spacing:.07em;color:var(--mute);
margin:0 0 .4rem}
.badge{padding:.1rem .65rem;border-radius:1rem;color:#fff;font-weight:600;font-size:.85rem;
background:var(--mute)}
.badge.good{background:var(--good)}.badge.bad{background:var(--bad)}
#banner{background:var(--bad);color:#fff;padding:.5rem 1rem;font-weight:600}
main{padding:.8rem;max-width:1400px;margin:0 auto}
.stale header,.stale main{opacity:.45;filter:grayscale(.8)}
section{margin-bottom:1rem;min-width:0}
.cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(140px,1fr));gap:.6rem}
.wide{grid-column:span 2}
.card{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:.55rem .75rem;
min-width:0}
.big{font-size:1.6rem;font-weight:650;font-variant-numeric:tabular-nums}
.mute{color:var(--mute);font-size:.85rem}
.msg{font-size:.85rem;overflow-wrap:anywhere}
.good{color:var(--good)}.bad{color:var(--bad)}.warn{color:var(--warn)}
.badge.good,.badge.bad{color:#fff}
ul{list-style:none;margin:0;padding:0}
li+li{margin-top:.3rem}
.dot{display:inline-block;width:.6rem;height:.6rem;border-radius:50%;margin-right:.4rem;
background:var(--bad)}
.dot.good{background:var(--good)}
#board{display:grid;grid-template-columns:repeat(auto-fill,minmax(170px,1fr));gap:.5rem}
.tile{background:var(--card);border:1px solid var(--line);border-left:5px solid var(--good);
border-radius:6px;padding:.35rem .55rem;font-size:.85rem;min-width:0}
.tile[data-state=call]{border-left-color:var(--call);background:var(--callbg)}
.tile[data-state=stopped]{border-left-color:var(--bad);background:var(--badbg)}
.tile[data-state=disabled]{border-left-color:var(--line);color:var(--mute)}
.top{display:flex;flex-wrap:wrap;gap:0 .45rem;align-items:baseline}
.no{font-weight:700;font-size:1.05rem}
.st{flex:1;font-weight:600;overflow-wrap:break-word}
.f,.who{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.dur{margin-left:auto;font-variant-numeric:tabular-nums;font-weight:600;color:var(--call)}
.who{font-weight:600;font-size:.95rem}
.k{color:var(--mute);margin-right:.3rem}
.cols{display:grid;grid-template-columns:repeat(auto-fit,minmax(280px,1fr));gap:0 1rem}
.tbl{overflow-x:auto;background:var(--card);border:1px solid var(--line);border-radius:8px}
table{border-collapse:collapse;width:100%;font-size:.9rem}
th,td{padding:.3rem .6rem;text-align:left;border-bottom:1px solid var(--line)}
tr:last-child td{border-bottom:0}
th{color:var(--mute);font-weight:600;font-size:.8rem;white-space:nowrap}
.n{text-align:right;font-variant-numeric:tabular-nums}
.path{overflow-wrap:anywhere;color:var(--mute);font-size:.8rem}
@media (max-width:480px){body{font-size:14px}main{padding:.6rem}th,td{padding:.3rem .4rem}
.big{font-size:1.35rem}}
</style>
</head>
<body>
<header><h1 id="server">Solmerad Server</h1><span id="status" class="badge">waiting</span>
<span id="started" class="mute"></span><span id="now" class="mute"></span></header>
<div id="banner" role="alert" hidden></div>
<main>
<section class="cards">
<div class="card"><h2>Calls</h2><div class="big" id="calls">&ndash;</div>
<div class="mute">channels in a call</div><div id="answered"></div></div>
<div class="card"><h2>Errors</h2><div class="big" id="errors">&ndash;</div>
<div id="lastErrors"></div><div id="fatal" class="mute"></div></div>
<div class="card"><h2>Warnings</h2><div class="big" id="warnings">&ndash;</div>
<div id="lastWarnings"></div></div>
<div class="card"><h2>Job store free</h2><div class="big" id="free">&ndash;</div></div>
<div class="card wide"><h2>SIP registrations</h2><ul id="sip"></ul></div>
</section>
<section><h2>Channels</h2>
<div id="board"><p class="mute">waiting for the server...</p></div></section>
<div class="cols">
<section><h2>Jobs</h2><div id="jobs"></div></section>
<section><h2>Partitions</h2><div id="partitions"></div></section>
<section><h2>Folders</h2><div id="folders"></div></section>
</div>
<p id="counted" class="mute"></p>
</main>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null && text !== "") e.textContent = String(text);
  return e;
}
const pad = (n) => String(n).padStart(2, "0");
const cap = (text) => text.charAt(0).toUpperCase() + text.slice(1);
const clock = (d) => pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":" + pad(d.getSeconds());
function duration(s) {
  if (typeof s !== "number" || s < 0) return "";
  const h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60, x = s % 60;
  return h ? h + ":" + pad(m) + ":" + pad(x) : m + ":" + pad(x);
}
function size(bytes) {
  if (typeof bytes !== "number") return "unknown";
  const gb = bytes / 1073741824;
  return gb >= 1 ? gb.toFixed(1) + " GB" : Math.floor(bytes / 1048576) + " MB";
}
// A table in its scrolling frame; columns from numeric on are figures.
function table(heads, rows, numeric) {
  const t = el("table"), head = t.createTHead().insertRow(), body = t.createTBody();
  heads.forEach((h, i) => head.append(el("th", i >= numeric ? "n" : "", h)));
  for (const row of rows) {
    const tr = body.insertRow();
    row.forEach((cell, i) => {
      const td = el("td", i >= numeric ? "n" : "");
      td.append(cell instanceof Node ? cell : String(cell));
      tr.append(td);
    });
  }
  const frame = el("div", "tbl");
  frame.append(t);
  return frame;
}
function lastOf(id, last, cls) {
  $(id).textContent = last.count;
  $(id).className = "big " + (last.count > 0 ? cls : "");
  const where = $("last" + cap(id));
  where.replaceChildren();
  if (last.count > 0)
    where.append(el("div", "mute", "last at " + last.at), el("div", "msg", last.last));
}
function tile(c) {
  const t = el("div", "tile");
  t.dataset.channel = c.channel;
  t.dataset.state = c.state;
  const top = el("div", "top");
  top.append(el("span", "no", c.channel), el("span", "st", c.status),
             el("span", "dur", duration(c.seconds)));
  t.append(top);
  if (c.author) t.append(el("div", "who", c.author));
  // One line of labelled values; empty ones (and partition 0) left out.
  const line = (...pairs) => {
    const f = el("div", "f"), shown = pairs.filter(([, v]) => v != null && v !== "" && v !== 0);
    shown.forEach(([label, value], i) =>
      f.append(i ? " \u00b7 " : "", el("span", "k", label), String(value)));
    f.title = shown.map(([label, value]) => label + " " + value).join(", ");
    if (shown.length) t.append(f);
  };
  line(["Subject", c.subject], ["Job", c.job]);
  line(["Caller", c.caller]);
  line(["Partition", c.partition], ["Port", String(c.port)]);
  if (c.since) t.title = "Since " + c.since;
  return t;
}
function draw(d) {
  document.title = d.server + " \u2013 " + d.status;
  $("server").textContent = d.server;
  $("status").textContent = d.status;
  $("status").className = "badge " + (d.status === "Running" ? "good" : "bad");
  $("started").textContent = d.started ? "started " + d.started : "not started";
  $("now").textContent = "as of " + d.now;
  $("calls").textContent = d.callsInProgress + " / " + d.channels;
  $("answered").textContent = d.callsAnswered + " calls answered";
  lastOf("errors", d.errors, "bad");
  lastOf("warnings", d.warnings, "warn");
  $("fatal").textContent = "fatal errors today: " + d.fatalErrorsToday;
  $("fatal").className = d.fatalErrorsToday > 0 ? "bad" : "mute";
  $("sip").replaceChildren(...d.sip.map((s) => {
    const li = el("li");
    const up = s.registered;
    li.append(el("span", up ? "dot good" : "dot"), "Account " + s.account + ": ",
              el("b", up ? "good" : "bad", up ? "registered" : "not registered"),
              el("div", "msg mute", s.registration));
    return li;
  }));
  if (!d.sip.length) $("sip").append(el("li", "mute", "no accounts"));
  $("free").textContent = size(d.jobStoreFreeBytes);
  $("board").replaceChildren(...d.board.map(tile));
  if (!d.board.length) $("board").append(el("p", "mute", "no channels"));
  $("jobs").replaceChildren(table(["", "Total", "Today"],
      ["dictated", "transcribed", "imported", "exported"].map(
          (k) => [cap(k), d.jobs[k].total, d.jobs[k].today]), 1));
  const queue = (id, rows, empty, build) => $(id).replaceChildren(!d.queuesCounted
      ? el("p", "mute", "counting...") : rows.length ? build() : el("p", "mute", empty));
  queue("partitions", d.partitions, "no partitions", () => table(
      ["Partition", "Waiting", "In progress", "Done today"],
      d.partitions.map((p) =>
          [p.partition + " " + p.name, p.waiting, p.inProgress, p.doneToday]), 1));
  queue("folders", d.folders, "no import or export folders", () => table(
      ["Folder", "Files waiting"], d.folders.map((f) => {
        const name = el("div", "", cap(f.kind) + ": " + (f.name || "slot " + f.slot));
        name.append(el("div", "path", f.path));
        return [name, f.available ? f.files : el("span", "bad", "not available")];
      }), 1));
  $("counted").textContent = d.queuesCounted ? "Queues counted at " + d.queuesCountedAt : "";
}
let failedSince = null;
async function refresh() {
  let data = null;
  try {
    // A server that went away without a word would keep the fetch open.
    const signal = AbortSignal.timeout ? AbortSignal.timeout(5000) : undefined;
    const r = await fetch("status.json", {cache: "no-store", signal});
    if (!r.ok) throw new Error("HTTP " + r.status);
    data = await r.json();
    failedSince = null;
  } catch (e) {
    failedSince = failedSince || new Date();
  }
  try {
    if (data) draw(data);
  } finally {
    $("banner").textContent = failedSince ? "Server not answering since " + clock(failedSince) : "";
    $("banner").hidden = !failedSince;
    document.body.classList.toggle("stale", !!failedSince);
    setTimeout(refresh, 2000);
  }
}
refresh();
</script>
</body>
</html>
)html";

}  // namespace

// The script shows call lengths as h:mm:ss or m:ss, so 3725 seconds appear as 1:02:05 and 65 as
// 1:05. It shows free space in GB with one decimal from 1 GiB up and in whole MB below that, and a
// null value as unknown.
const std::string& StatusPageHtml() {
  // The string is built once, on the first call, even when several threads call at once, as C++
  // guarantees for function-local statics. StatusPagePolicy hashes this same object, so the bytes
  // it hashes are the bytes served. In the script, draw runs only on fresh data, and the finally
  // block reschedules refresh even when draw throws, so one malformed reply does not end the
  // polling.
  static const std::string page(kPage);
  return page;
}

// Standard base64 with = padding, produced by OpenSSL's EVP_EncodeBlock, which inserts no line
// breaks.
std::string Base64Text(std::string_view bytes) {
  // The buffer holds four characters per started group of three input bytes, plus one for the NUL
  // that EVP_EncodeBlock writes. A 32-byte SHA-256 digest needs 4*((32+2)/3)+1 = 4*11+1 = 45.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  // n counts the characters without the NUL, so the resize drops the NUL. For 32 bytes, n is 44:
  // ten full groups give 40 characters, and the last 2 bytes give 4 characters ending in one =.
  out.resize(static_cast<size_t>(n));
  return out;
}

// The policy is computed once by an immediately invoked lambda and kept in a static, like the
// page.
const std::string& StatusPagePolicy() {
  static const std::string policy = [] {
    const std::string& page = StatusPageHtml();
    // Adding 8, the length of "<script>", makes open point at the first byte after the tag, which
    // is the line feed before "use strict".
    const size_t open = page.find("<script>") + 8;
    // The script runs from open up to the next </script>. The view points into the static page
    // string, which outlives it.
    const std::string_view script(page.data() + open, page.find("</script>", open) - open);
    // The digest covers the exact script bytes, including the leading and trailing line feeds. A
    // browser hashes the element's content as it stands, so a changed byte anywhere in the script,
    // even whitespace, would stop it from running under a policy built from other bytes.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
    // default-src 'none' refuses everything not listed. The script runs only by its hash, styles
    // may be inline (the page's style element), fetches go only to the page's own origin
    // (status.json), and images load only as data: URLs, which the empty data: icon link needs.
    return "default-src 'none'; script-src 'sha256-" +
           Base64Text(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) +
           "'; style-src 'unsafe-inline'; connect-src 'self'; img-src data:";
  }();
  // The returned reference stays valid for the life of the process, as does the one from
  // StatusPageHtml.
  return policy;
}

}  // namespace sm
