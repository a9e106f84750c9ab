// A second server process for the lock tests: it edits a job row through
// the table wrapper of its own process.
//   table_lock_holder hold <db> <job> <seconds> <marker>
//     edits the job, creates the marker file once it holds the record,
//     keeps the edit for the given seconds, then sets dept to OUT and posts.
//   table_lock_holder count <db> <job> <rounds>
//     adds 1 to the job's length, one edit per round.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "jobdata/sqlite_engine.h"
#include "jobdata/tables.h"
#include "tests/support/stderr_log.h"

using sm::test::TStderrLog;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: table_lock_holder hold|count <db> <job> ...\n";
    return 2;
  }
  const std::string mode = argv[1];
  TStderrLog log;
  try {
    sm::TSqliteEngine engine(argv[2], log);
    sm::Jobs_Table jobs(log);
    jobs.Setup(engine);
    const int job = std::atoi(argv[3]);
    if (mode == "hold" && argc == 6) {
      if (!jobs.FindKey({job})) return 3;
      jobs.Edit();
      std::ofstream(argv[5]).put('1');
      std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[4])));
      jobs.SetText("dept", "OUT");
      jobs.PostRec();
      return 0;
    }
    if (mode == "count") {
      const int rounds = std::atoi(argv[4]);
      for (int i = 0; i < rounds; ++i) {
        if (!jobs.FindKey({job})) return 3;
        jobs.Edit();
        jobs.SetInteger("length", jobs.AsInteger("length") + 1);
        jobs.PostRec();
      }
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
