#pragma once
// What subject verification asks of the master patient index: whether an
// order number or a patient identifier is on file for a partition, and the
// other identifier of the match. The data module answers from SM6MP; the
// call flow sees only this.
#include <string>

namespace sm {

class TPatientLookup {
 public:
  virtual ~TPatientLookup() = default;
  // True when the order is on file for the partition (rows that only a
  // dictate-complete created do not count); hands out the patient's name
  // and identifier.
  virtual bool VerifyOrderNo(int partition, const std::string& orderNo, std::string& patientName,
                             std::string& patientID) = 0;
  // True when the patient is on file for the partition; hands out the
  // order number of the match.
  virtual bool VerifyPatientID(int partition, const std::string& patientID,
                               std::string& orderNo) = 0;
};

}  // namespace sm
