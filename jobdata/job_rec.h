#pragma once
// A job in memory. The fields that travel with the audio are the tags of the
// metadata block of the job WAV file, in the block's order; the rest are
// filled from the job's row or by filing.
#include <array>
#include <cstdint>
#include <string>

namespace sm {

// Longest text the record keeps from a job file (the associated orders
// excepted); longer values are cut when read.
constexpr size_t kJobTextCapacity = 255;

struct JobRec {
  // Carried by the metadata block.
  std::string AuthorID;
  std::string Status;  // job status letter
  std::string SubjID;
  int32_t JobID = 0;
  std::string StartTM;  // hh:mm:ss
  std::string StartDT;  // mm/dd/yyyy
  std::string EndTM;
  std::string EndDT;
  int32_t Port = 0;
  int32_t Partition = 0;
  int32_t Worktype = 0;
  std::string SiteID;
  int32_t Length = 0;  // seconds
  std::string SubjField;
  std::string PortDesc;
  int32_t PrevJobID = 0;
  std::string TransForm;
  std::string TransAuthor;
  std::string Priority;
  std::string OrderNo;
  std::string PatientID;
  std::string Assoc;  // "^"-separated associated orders, unbounded
  std::string Dept;
  std::string Location;
  int32_t Chan = 0;
  std::string Callee;
  std::string Caller;
  std::string DestAddr;
  std::string ViaAddr;
  std::string FromIP;
  int32_t RecFormat = 0;
  std::array<std::string, 10> User;  // USER1..USER10
  std::string PtName;
  std::string PatientDOB;
  std::string OrderDrNm;
  std::string McKessonCode;
  std::string Facility;
  std::string ExamCode;
  std::string ExamDesc;

  // Not carried by the metadata block.
  double TTGoalHours = 0;  // turnaround goal of the partition and worktype
  std::string RoutedID;
  std::string AuthorName;
  std::string Org;     // the partition's organisation
  std::string RecdTM;  // when the row was filed
  std::string RecdDT;
};

}  // namespace sm
