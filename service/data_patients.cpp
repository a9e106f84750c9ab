// The master patient index as subject verification reads it: is an order
// or a patient on file for a partition, and what is the other identifier.
// Channel threads call these, so every access is under PatientsLock. A
// key longer than its column is looked up as the column would hold it.
#include "service/data_module.h"
#include "service/patient_index_rows.h"
#include "util/text_fields.h"

namespace sm {

bool TDataModule1::VerifyOrderNo(int partition, const std::string& orderNo,
                                 std::string& patientName, std::string& patientID) {
  const std::string order = TrimText(orderNo);
  if (order.empty() || !Tables_) return false;
  patientName.clear();
  try {
    std::lock_guard guard(Locks.PatientsLock);
    auto& table = Tables_->PatientsNF;
    if (!SeekPatientRow(table, true, partition, order)) return false;
    // A row that only a dictate-complete created names no order of an
    // outside system.
    if (TrimText(table.AsText("FileTime")).empty()) return false;
    patientID = table.AsText("PatientID");
    patientName = table.AsText("PtName");
    return true;
  } catch (const std::exception& e) {
    ErrorPatients(std::string("VerifyOrderNo:") + e.what());
    return false;
  }
}

bool TDataModule1::VerifyPatientID(int partition, const std::string& patientID,
                                   std::string& orderNo) {
  const std::string patient = TrimText(patientID);
  if (patient.empty() || !Tables_) return false;
  try {
    std::lock_guard guard(Locks.PatientsLock);
    auto& table = Tables_->PatientsNF;
    if (!SeekPatientRow(table, false, partition, patient)) return false;
    orderNo = table.AsText("OrderNo");
    return true;
  } catch (const std::exception& e) {
    ErrorPatients(std::string("VerifyPatientID:") + e.what());
    return false;
  }
}

}  // namespace sm
