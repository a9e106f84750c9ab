#include "jobdata/job_turnaround.h"

#include <exception>

namespace sm {

void WriteTurnaround(TKolAdsTable& table, double hours) {
  table.SetFloat("turntime", table.Fits("turntime", hours) ? hours : 0.0);
  double goal = 0;
  try {
    goal = table.AsFloat("ttgoal");
  } catch (const std::exception&) {
    goal = 0;
  }
  // Compared as stored, to the column's two decimals.
  table.SetText("goalmet", table.AsFloat("turntime") > goal ? "N" : "Y");
}

}  // namespace sm
