#pragma once
// Errors of the table layer. The wrapper raises its own errors with code 1;
// errors of the engine carry the engine's code and a kind that the wrapper's
// repair and retry rules act on, so that no rule depends on one engine's codes.
#include <stdexcept>
#include <string>

namespace sm {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message, int code = 1)
      : std::runtime_error(message), Code_(code) {}
  int Code() const { return Code_; }

 private:
  int Code_;
};

enum class TDbErrorKind {
  Busy,          // another connection holds the lock this operation needs
  NotADatabase,  // the file is not a database of this engine
  Corrupt,       // the database is damaged (truncated, malformed)
  ReadOnly,      // the database cannot be written
  CantOpen,      // the database cannot be opened at all
  Other,
};

// A value its column cannot hold (a number wider than the column, text that
// is not a date): the row is refused for what it holds, and writing it again
// unchanged fails again, unlike a failure of the database itself.
class EFieldValueError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

class EDbEngineError : public EDatabaseError {
 public:
  EDbEngineError(TDbErrorKind kind, const std::string& message, int code)
      : EDatabaseError(message, code), Kind_(kind) {}
  TDbErrorKind Kind() const { return Kind_; }

 private:
  TDbErrorKind Kind_;
};

}  // namespace sm
