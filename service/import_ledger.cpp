#include "service/import_ledger.h"

#include <sys/stat.h>

#include <charconv>

#include "util/text_file.h"

namespace sm {

namespace {

bool PlainByte(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '%' && c != '|';
}

// %XX for every byte that is not plain; reports keep "%" and "|" as they
// stand, so that a reported line reads as it was found.
std::string Escape(const std::string& text, bool forReport = false) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (PlainByte(c) || (forReport && (c == '%' || c == '|'))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (PlainByte(c)) {
      out += static_cast<char>(c);
    } else {
      return false;
    }
  }
  return true;
}

template <typename T>
bool Number(std::string_view text, T& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<TImportClaim> LookAtSource(const fs::path& source) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return std::nullopt;
  TImportClaim look;
  look.Size = static_cast<uintmax_t>(st.st_size);
  look.Modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return look;
}

std::string TImportLedger::FormatLine(const fs::path& source, const TImportClaim& claim) {
  return std::to_string(claim.Job) + "|" + std::to_string(claim.Size) + "|" +
         std::to_string(claim.Modified) + "|" + Escape(source.string());
}

bool TImportLedger::ParseLine(const std::string& line, fs::path& source, TImportClaim& claim) {
  std::string_view rest = line;
  std::string_view fields[3];
  for (auto& field : fields) {
    const size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    field = rest.substr(0, bar);
    rest.remove_prefix(bar + 1);
  }
  TImportClaim read;
  if (!Number(fields[0], read.Job) || read.Job < 1) return false;
  if (!Number(fields[1], read.Size) || !Number(fields[2], read.Modified)) return false;
  std::string path;
  if (!Unescape(std::string(rest), path) || path.empty() || path.front() != '/') return false;
  source = path;
  claim = read;
  return true;
}

void TImportLedger::Load(const std::function<void(const std::string&)>& report) {
  Claims_.clear();
  std::string bytes;
  std::error_code ec;
  if (!fs::exists(File_, ec)) return;
  if (!ReadFileBytes(File_, bytes)) {
    report("cannot be read: " + File_.string());
    return;
  }
  size_t number = 0;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    fs::path source;
    TImportClaim claim;
    if (ParseLine(line, source, claim))
      Claims_[source.string()] = claim;
    else
      report("line " + std::to_string(number) + " ignored: " + Escape(line, true));
  }
}

const TImportClaim* TImportLedger::Find(const fs::path& source) const {
  const auto found = Claims_.find(source.string());
  return found == Claims_.end() ? nullptr : &found->second;
}

TFileResult TImportLedger::Save(const std::map<std::string, TImportClaim>& claims) {
  std::string text;
  for (const auto& [source, claim] : claims) text += FormatLine(source, claim) + "\n";
  return WriteFileDurably(File_, text);
}

TFileResult TImportLedger::Claim(const fs::path& source, const TImportClaim& claim) {
  auto claims = Claims_;
  claims[source.string()] = claim;
  TFileResult saved = Save(claims);
  if (saved) Claims_ = std::move(claims);
  return saved;
}

TFileResult TImportLedger::Claim(const std::vector<std::pair<fs::path, TImportClaim>>& claims) {
  auto all = Claims_;
  for (const auto& [source, claim] : claims) all[source.string()] = claim;
  TFileResult saved = Save(all);
  if (saved) Claims_ = std::move(all);
  return saved;
}

bool TImportLedger::HoldsJob(int job) const {
  for (const auto& [source, claim] : Claims_)
    if (claim.Job == job) return true;
  return false;
}

TFileResult TImportLedger::Drop(const fs::path& source) {
  if (!Claims_.contains(source.string())) return {};
  auto claims = Claims_;
  claims.erase(source.string());
  TFileResult saved = Save(claims);
  if (saved) Claims_ = std::move(claims);
  return saved;
}

TExportDeliveries::TExportDeliveries(const fs::path& base, int job) : File_(FileOf(base, job)) {
  std::string bytes;
  std::error_code ec;
  if (!fs::exists(File_, ec) || !ReadFileBytes(File_, bytes)) return;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(start, end - start);
    start = end + 1;
    TExportDelivery delivery;
    if (line.size() < 3 || (line[0] != 'A' && line[0] != '-') || line[1] != '|' ||
        !Unescape(line.substr(2), delivery.Final))
      continue;
    delivery.Archive = line[0] == 'A';
    Deliveries_.push_back(std::move(delivery));
  }
}

const TExportDelivery* TExportDeliveries::Find(const std::string& final) const {
  for (const TExportDelivery& delivery : Deliveries_)
    if (delivery.Final == final) return &delivery;
  return nullptr;
}

TFileResult TExportDeliveries::Record(const TExportDelivery& delivery) {
  std::string text;
  for (const TExportDelivery& one : Deliveries_)
    text += (one.Archive ? "A|" : "-|") + Escape(one.Final) + "\n";
  text += (delivery.Archive ? "A|" : "-|") + Escape(delivery.Final) + "\n";
  TFileResult saved = WriteFileDurably(File_, text);
  if (saved) Deliveries_.push_back(delivery);
  return saved;
}

fs::path TExportDeliveries::FileOf(const fs::path& base, int job) {
  return base / "Current" / ("E" + std::to_string(job) + ".EXP");
}

TFileResult TExportDeliveries::Forget(const fs::path& base, int job) {
  const fs::path file = FileOf(base, job);
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  return RemoveDurably(file);
}

std::vector<fs::path> TImportLedger::SourcesIn(const fs::path& folder) const {
  std::vector<fs::path> sources;
  for (const auto& [source, claim] : Claims_)
    if (fs::path(source).parent_path() == folder) sources.emplace_back(source);
  return sources;
}

}  // namespace sm
