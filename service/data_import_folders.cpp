// Dictations of other recorders, taken in from the import folders.
#include <stdexcept>

#include "service/data_module.h"

namespace sm {

bool TDataModule1::ImportJobs(const fs::path&, int, int, int&, bool, bool, int) {
  throw std::logic_error("ImportJobs: not built yet");
}

bool TDataModule1::ImportFile(const fs::path&, const std::string&, uintmax_t, int, bool&, int, bool,
                              int) {
  throw std::logic_error("ImportFile: not built yet");
}

bool TDataModule1::WaitingForHeader(const fs::path&, const std::string&, int, std::string&) {
  throw std::logic_error("WaitingForHeader: not built yet");
}

bool TDataModule1::ReadHeaderInfo(int, const std::string&, int, const std::string&, JobRec&,
                                  const fs::path&) {
  throw std::logic_error("ReadHeaderInfo: not built yet");
}

bool TDataModule1::AddImportJob(bool&, JobRec&, const fs::path&, bool, const std::string&) {
  throw std::logic_error("AddImportJob: not built yet");
}

void TDataModule1::MoveImportedFiles(const fs::path&, const std::string&, const std::string&, int,
                                     const fs::path&) {
  throw std::logic_error("MoveImportedFiles: not built yet");
}

bool TDataModule1::CanOpenExclusive(const fs::path& file) {
  return ImportFiles_.Settled(file);
}

}  // namespace sm
