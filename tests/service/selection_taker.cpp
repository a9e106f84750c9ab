// Another server on the same database for the selection race: it takes
// waiting jobs through its own table object until none is left.
//   selection_taker <installation> <tranId> <go-marker> <taken-file>
// creates the taken file once ready, waits for the marker file, then writes each job number it took
// on a line of the taken file.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "jobdata/table_server.h"
#include "jobdata/tables.h"
#include "service/data_module.h"
#include "tests/support/stderr_log.h"

using sm::test::TStderrLog;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: selection_taker <installation> <tranId> <go-marker> <taken-file>\n";
    return 2;
  }
  TStderrLog log;
  try {
    std::string where;
    const auto engine = sm::OpenTableEngine(argv[1], log, where);
    sm::Jobs_Table jobs(log);
    jobs.Setup(*engine);
    const std::string tranId = argv[2];
    // The taken file says that this process is ready to race.
    std::ofstream taken(argv[4]);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(argv[3])) {
      if (std::chrono::steady_clock::now() > give_up) return 4;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const sm::TQuery waiting = sm::TQuery(sm::Eq("status", "W")).OrderByIndex("SMJobs2");
    sm::JobRec job;
    while (sm::TDataModule1::TakeFirstMatch(jobs, waiting, tranId, "taker",
                                            "Waiting Job - TranID:" + tranId + " Set Status to: I",
                                            job))
      taken << job.JobID << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
