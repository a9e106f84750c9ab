// Exports: each new job delivered to the folders of the transcription
// systems that want it.
#include <stdexcept>

#include "service/data_module.h"

namespace sm {

bool TDataModule1::WrapExportJob(const fs::path&, const std::string&, JobRec&) {
  throw std::logic_error("WrapExportJob: not built yet");
}

bool TDataModule1::ExportJob(const fs::path&, const std::string&, JobRec&) {
  throw std::logic_error("ExportJob: not built yet");
}

bool TDataModule1::ExportMatches(int, int, const JobRec&) {
  throw std::logic_error("ExportMatches: not built yet");
}

bool TDataModule1::ExportFile(const fs::path&, const std::string&, int, int, const JobRec&,
                              const std::string&) {
  throw std::logic_error("ExportFile: not built yet");
}

}  // namespace sm
