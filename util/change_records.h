#pragma once
// Change records: marker files in the "Changes" folder under a base folder
// that tell other processes (the network backup above all) that a job, a
// patient or an order has changed. Each holds the date and time it was
// made; one that exists already is left as it is, since it still says that
// the same thing is waiting to be copied.
#include <filesystem>
#include <string>

namespace sm {

namespace fs = std::filesystem;

// Each returns "OK", or why no marker was made.
std::string CreateChangeRecord(const fs::path& base, int job);
std::string CreatePatientChangeRecord(const fs::path& base, const std::string& patient,
                                      int partition);
std::string CreateOrderNoChangeRecord(const fs::path& base, const std::string& order,
                                      int partition);

}  // namespace sm
