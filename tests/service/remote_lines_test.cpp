// Request and return lines of remote stations: the refusals of a request in
// the order they are checked, the fields that refuse only at their own
// check (password, type, job number), the lenient fields of a return and
// the ones that make it unusable, and station text kept to one log line.
#include "service/remote_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace sm {
namespace {

// A request line is split on '^'. Type 12 and an empty type are refused at once, and their log
// line repeats the type field verbatim. Type 4 passes this stage (see below). The ID is trimmed of
// spaces, its length is checked before its digits, and a sign or an inner space counts as a
// non-digit.
TEST(RemoteRequestLine, RefusesAtTheFirstFailingCheckInOrder) {
  // Every refusal carries two texts: the line written to the log and the response sent back to the
  // station.
  struct Case {
    const char* line;
    const char* log;
    const char* response;
  } cases[] = {
      {"12^12^1", "Invalid Request Length:12", "ERROR^Invalid RequestType^0"},
      {"12^^1", "Invalid Request Length:", "ERROR^Invalid RequestType^0"},
      // The type is checked before the ID.
      {"abc^ 12 ^1", "Invalid Request Length: 12 ", "ERROR^Invalid RequestType^0"},
      {"^1^1", "Invalid Transcriptionist ()", "ERROR^Invalid Transcriptionist^0"},
      {" 1234567 ^1", "Invalid Transcriptionist (1234567)", "ERROR^Invalid Transcriptionist^0"},
      // Length before digits.
      {"../../x^1", "Invalid Transcriptionist (../../x)", "ERROR^Invalid Transcriptionist^0"},
      {"12a^1", "Non Numeric TranID:12a", "ERROR^Transcriptionist ID Not Numeric ^0"},
      {"-12^1", "Non Numeric TranID:-12", "ERROR^Transcriptionist ID Not Numeric ^0"},
      {"1 2^1", "Non Numeric TranID:1 2", "ERROR^Transcriptionist ID Not Numeric ^0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const TRequestLine request = ParseRequestLine(c.line);
    ASSERT_TRUE(request.Refusal.has_value());
    EXPECT_EQ(request.Refusal->LogLine, c.log);
    EXPECT_EQ(request.Refusal->Response, c.response);
  }
}

TEST(RemoteRequestLine, ReadsEveryFieldOfAGoodRequest) {
  // The fields in order are ID, type, count, header flag, job, filter, an unused field, the
  // password as hex, and the work pool. Type 1 is the pool request, and the ID and type are read
  // after trimming.
  const TRequestLine request = ParseRequestLine(" 042 ^ 1 ^5^Y^^status = 'W'^unused^41624364^7");
  EXPECT_FALSE(request.Refusal.has_value());
  EXPECT_EQ(request.TranID, "042");
  EXPECT_EQ(request.Kind, TRequestKind::ByWorkPool);
  EXPECT_EQ(request.Wanted, 5);
  EXPECT_TRUE(request.WantsHeader);
  EXPECT_EQ(request.Filter, "status = 'W'");
  EXPECT_EQ(request.Password, "AbCd");
  EXPECT_FALSE(request.PasswordRefusal.has_value());
  EXPECT_EQ(request.WorkPool, 7);
  EXPECT_FALSE(request.TypeRefusal.has_value());
  EXPECT_FALSE(request.JobRefusal.has_value());

  // A count that is not a number gives Wanted 0, and only an upper-case "Y" asks for a header. A
  // missing password field gives an empty password without a refusal.
  const TRequestLine byFilter = ParseRequestLine("9^3^many^y^^job > 5");
  EXPECT_EQ(byFilter.Kind, TRequestKind::ByFilter);
  EXPECT_EQ(byFilter.Wanted, 0);
  EXPECT_FALSE(byFilter.WantsHeader);
  EXPECT_EQ(byFilter.Password, "");
  EXPECT_FALSE(byFilter.PasswordRefusal.has_value());
}

// The pool is the ninth field. Anything that is not wholly a number of at least 1, such as "3x",
// leaves WorkPool empty, which means the station's own pool.
TEST(RemoteRequestLine, WorkPoolBelowOneOrNotANumberMeansTheOwnPool) {
  struct Case {
    const char* field;
    std::optional<int> pool;
  } cases[] = {{"", std::nullopt},    {"0", std::nullopt},  {"-3", std::nullopt},
               {"abc", std::nullopt}, {"3x", std::nullopt}, {"12", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(ParseRequestLine(std::string("12^1^1^^^^^^") + c.field).WorkPool, c.pool);
  }
}

// The password is the eighth field, read as pairs of hex digits once the outer spaces are trimmed.
// An empty field reads as an empty password. An odd length, a non-hex digit, a "0x" prefix, an
// inner space or a sign sets only PasswordRefusal, and its log line names the transcriptionist ID,
// not the field.
TEST(RemoteRequestLine, PasswordMustBeHexOfEvenLength) {
  struct Case {
    const char* field;
    bool readable;
    const char* password;
  } cases[] = {
      {"", true, ""},    {"6869", true, "hi"}, {" 6869 ", true, "hi"}, {"686", false, ""},
      {"6G", false, ""}, {"0x68", false, ""},  {"68 69", false, ""},   {"-1", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const TRequestLine request = ParseRequestLine(std::string("12^1^1^^^^^") + c.field);
    EXPECT_FALSE(request.Refusal.has_value());
    EXPECT_EQ(!request.PasswordRefusal.has_value(), c.readable);
    if (c.readable) {
      EXPECT_EQ(request.Password, c.password);
    } else {
      EXPECT_EQ(request.PasswordRefusal->LogLine, "Invalid Password:12");
      EXPECT_EQ(request.PasswordRefusal->Response, "ERROR^Invalid Password^0");
    }
  }
}

TEST(RemoteRequestLine, UnknownTypeIsRefusedAtDispatch) {
  // Type 4 passes the first checks, so Refusal stays empty; the type is refused only when the
  // request is dispatched, and with the same response as an early type refusal.
  const TRequestLine request = ParseRequestLine("12^4^1");
  EXPECT_FALSE(request.Refusal.has_value());
  EXPECT_EQ(request.Kind, TRequestKind::Unknown);
  ASSERT_TRUE(request.TypeRefusal.has_value());
  EXPECT_EQ(request.TypeRefusal->LogLine, "Invalid Request Type:4");
  EXPECT_EQ(request.TypeRefusal->Response, "ERROR^Invalid RequestType^0");
}

// The job is the fifth field and is trimmed. Ten digits still fit, while eleven digits, a sign, a
// decimal point, hex or any other text give no job and set JobRefusal.
TEST(RemoteRequestLine, JobRequestNeedsAWholeJobNumber) {
  struct Case {
    const char* field;
    std::optional<int64_t> job;
  } cases[] = {
      {"1234", 1234},
      {" 77 ", 77},
      {"9999999999", 9999999999},
      {"99999999999", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"12.5", std::nullopt},
      {"1 or 1=1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const TRequestLine request = ParseRequestLine(std::string("12^2^1^^") + c.field);
    EXPECT_EQ(request.Job, c.job);
    EXPECT_EQ(request.JobRefusal.has_value(), !c.job.has_value());
  }
  const TRequestLine refused = ParseRequestLine("12^2^1^^abc");
  ASSERT_TRUE(refused.JobRefusal.has_value());
  // The refusal response repeats the field that could not be read.
  EXPECT_EQ(refused.JobRefusal->Response,
            "ERROR^DB ERROR:Job number is not a whole number (abc)^0");
  // Only a request by job number reads its job field.
  EXPECT_FALSE(ParseRequestLine("12^3^1^^abc^job = 1").JobRefusal.has_value());
}

TEST(RemoteReturnLine, TranscribedReturnReadsItsStart) {
  // A return line starts with job, kind, ID, start date and start time; kind 1 is a transcribed
  // return.
  const TReturnLine ret = ParseReturnLine("100^1^12^03/01/2026^10:15:30");
  ASSERT_FALSE(ret.Malformed.has_value()) << *ret.Malformed;
  EXPECT_EQ(ret.Job, 100);
  EXPECT_EQ(ret.Kind, TReturnKind::Transcribed);
  EXPECT_EQ(ret.TranID, "12");
  ASSERT_TRUE(ret.TranscriptionStart.has_value());
  // struct tm counts years from 1900 and months from 0, so 03/01/2026 gives tm_year 126 and tm_mon
  // 2.
  EXPECT_EQ(ret.TranscriptionStart->tm_year, 126);
  EXPECT_EQ(ret.TranscriptionStart->tm_mon, 2);
  EXPECT_EQ(ret.TranscriptionStart->tm_mday, 1);
  EXPECT_EQ(ret.TranscriptionStart->tm_hour, 10);
  EXPECT_EQ(ret.TranscriptionStart->tm_min, 15);
  EXPECT_EQ(ret.TranscriptionStart->tm_sec, 30);
  EXPECT_TRUE(ret.DateWarning.empty());
}

TEST(RemoteReturnLine, UnreadableStartIsNowWithAWarning) {
  // A bad month and day, empty fields or text that is not a date leave the return usable, since
  // Malformed stays empty: only TranscriptionStart is missing, and a warning is set.
  for (const char* line : {"100^1^12^13/45/2026^10:00", "100^1^12^^", "100^1^12^soon^\x1b[2J"}) {
    SCOPED_TRACE(line);
    const TReturnLine ret = ParseReturnLine(line);
    EXPECT_FALSE(ret.Malformed.has_value());
    EXPECT_FALSE(ret.TranscriptionStart.has_value());
    EXPECT_EQ(ret.DateWarning.rfind("Invalid Date/time (", 0), 0u);
  }
  // The warning shows the date field and the time field in two pairs of parentheses, with the
  // escape character quoted as \x1B.
  EXPECT_EQ(ParseReturnLine("100^1^12^soon^\x1b[2J").DateWarning,
            "Invalid Date/time (soon)(\\x1B[2J)");
}

TEST(RemoteReturnLine, TranscriptionistAndVoiceServer) {
  struct Case {
    const char* line;
    const char* id;  // nullptr: malformed with the reason below
    bool voiceServer;
    const char* reason;
  } cases[] = {
      {"100^2^", "0", true, nullptr},
      {"100^0^ 7 ", "0", true, nullptr},
      {"100^X^x", "0", true, nullptr},
      {"100^2^77", "77", false, nullptr},
      {"100^1^7", "7", false, nullptr},
      {"100^3^", "", false, nullptr},  // a remote edit keeps the job's transcriptionist
      {"100^1^", nullptr, false, "Invalid Scribe:"},
      {"100^1^1234567", nullptr, false, "Invalid Scribe:1234567"},
      {"100^2^1234567", nullptr, false, "Invalid Scribe:1234567"},
      {"100^1^../x", nullptr, false, "Non Numeric TranID:../x"},
      {"100^2^../x", nullptr, false, "Non Numeric TranID:../x"},
      {"100^3^1a", nullptr, false, "Non Numeric TranID:1a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const TReturnLine ret = ParseReturnLine(c.line);
    if (c.id == nullptr) {
      ASSERT_TRUE(ret.Malformed.has_value());
      EXPECT_EQ(*ret.Malformed, c.reason);
    } else {
      EXPECT_FALSE(ret.Malformed.has_value());
      EXPECT_EQ(ret.TranID, c.id);
      EXPECT_EQ(ret.VoiceServer, c.voiceServer);
    }
  }
}

TEST(RemoteReturnLine, JobMustBeAWholeNumberAboveOne) {
  // "0" and "1" are refused, so 2 is the smallest job accepted. Eleven digits, a decimal point, an
  // exponent or a sign are refused too, and the message repeats the field as sent.
  for (const char* job : {"abc", "1", "0", "-5", "", "2.5", "1e3", "99999999999"}) {
    SCOPED_TRACE(job);
    const TReturnLine ret = ParseReturnLine(std::string(job) + "^1^12");
    ASSERT_TRUE(ret.Malformed.has_value());
    EXPECT_EQ(*ret.Malformed, std::string("Invalid JobID:") + job);
  }
  const TReturnLine two = ParseReturnLine(" 2 ^2^12");
  EXPECT_FALSE(two.Malformed.has_value());
  EXPECT_EQ(two.Job, 2);
  // Job is read after trimming, while JobText keeps the field exactly as sent.
  EXPECT_EQ(two.JobText, " 2 ");
}

TEST(RemoteReturnLine, RemoteEditLeavesOutOfRangeValuesUnchanged) {
  struct Case {
    const char* fields;  // status ^ priority ^ author ^ worktype
    std::optional<int> priority;
    std::optional<int> author;
    std::optional<int> worktype;
  } cases[] = {
      {"T^0^1^1", 0, 1, 1},
      {"T^2^999999^999", 2, 999999, 999},
      {"T^5^0^0", std::nullopt, std::nullopt, std::nullopt},
      {"T^-1^1000000^1000", std::nullopt, std::nullopt, std::nullopt},
      {"T^ 1 ^abc^-7", 1, std::nullopt, std::nullopt},
      {"T^^^", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    const TReturnLine ret = ParseReturnLine(std::string("100^3^12^^^") + c.fields);
    ASSERT_FALSE(ret.Malformed.has_value()) << *ret.Malformed;
    EXPECT_EQ(ret.Kind, TReturnKind::RemoteEdit);
    EXPECT_EQ(ret.Priority, c.priority);
    EXPECT_EQ(ret.Author, c.author);
    EXPECT_EQ(ret.Worktype, c.worktype);
    EXPECT_FALSE(ret.EditTime.has_value());
    EXPECT_FALSE(ret.EditDate.has_value());
  }
  const std::string longStatus(40, 'S');
  // The leading space is trimmed, and a status of 40 characters is cut to its first 32.
  EXPECT_EQ(ParseReturnLine("100^3^12^^^ " + longStatus).Status, std::string(32, 'S'));
}

// For kind 3 the date and time are padded to two-digit fields with seconds, and PM adds 12 hours,
// so 10:00:07 PM becomes 22:00:07. Either part may be empty. An impossible time, February 30 or a
// date with a time in it makes the whole line malformed, and the message names the job.
TEST(RemoteReturnLine, RemoteEditReadsDateAndTimeBeforeAnythingIsWritten) {
  struct Case {
    const char* dateTime;  // date ^ time
    const char* date;      // nullptr: none
    const char* time;
    const char* malformed;
  } cases[] = {
      {"3/1/2026^9:05", "03/01/2026", "09:05:00", nullptr},
      {"03/01/2026^10:00:07 PM", "03/01/2026", "22:00:07", nullptr},
      {"^", nullptr, nullptr, nullptr},
      {"03/01/2026^", "03/01/2026", nullptr, nullptr},
      {"^25:00", nullptr, nullptr, "Remote Edit: Job100:Invalid Trans Time (25:00)"},
      {"02/30/2026^10:00", nullptr, nullptr, "Remote Edit: Job100:Invalid Trans Date (02/30/2026)"},
      {"03/01/2026 10:00^", nullptr, nullptr,
       "Remote Edit: Job100:Invalid Trans Date (03/01/2026 10:00)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dateTime);
    const TReturnLine ret = ParseReturnLine(std::string("100^3^12^") + c.dateTime + "^T^1");
    if (c.malformed != nullptr) {
      ASSERT_TRUE(ret.Malformed.has_value());
      EXPECT_EQ(*ret.Malformed, c.malformed);
      continue;
    }
    ASSERT_FALSE(ret.Malformed.has_value()) << *ret.Malformed;
    EXPECT_EQ(ret.EditDate, c.date ? std::optional<std::string>(c.date) : std::nullopt);
    EXPECT_EQ(ret.EditTime, c.time ? std::optional<std::string>(c.time) : std::nullopt);
  }
}

TEST(RemoteStationText, ControlCharactersNeverReachALogLine) {
  // Control characters, DEL included, become \x with two upper-case hex digits; printable text and
  // '^' pass unchanged.
  EXPECT_EQ(QuoteStationText("a\r\nb\x1b[2J\x7f\tz"), "a\\x0D\\x0Ab\\x1B[2J\\x7F\\x09z");
  // The explicit length of 3 keeps the NUL inside the string, where a literal alone would end it.
  EXPECT_EQ(QuoteStationText(std::string("x\0y", 3)), "x\\x00y");
  EXPECT_EQ(QuoteStationText("plain text ^ 12"), "plain text ^ 12");

  // Station text in every line the parsers make is quoted.
  const TRequestLine request = ParseRequestLine("1\n2^1");
  ASSERT_TRUE(request.Refusal.has_value());
  EXPECT_EQ(request.Refusal->LogLine, "Non Numeric TranID:1\\x0A2");
  const TReturnLine ret = ParseReturnLine("5\r6^1^12");
  ASSERT_TRUE(ret.Malformed.has_value());
  EXPECT_EQ(*ret.Malformed, "Invalid JobID:5\\x0D6");
}

}  // namespace
}  // namespace sm
