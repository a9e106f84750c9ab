#pragma once
// Call results of a prompt that gave the caller up after his fifth invalid
// entry, one per question, of a search the caller left with an empty entry,
// and of a listen session whose command tables are missing. Logs and the
// status board show them, so they never change.
namespace sm {

inline constexpr int kPartitionGiveUp = 901;
inline constexpr int kAuthorGiveUp = 902;
inline constexpr int kWorktypeGiveUp = 903;
inline constexpr int kSubjectGiveUp = 904;
inline constexpr int kPriorityGiveUp = 905;
inline constexpr int kModeGiveUp = 906;
inline constexpr int kJobNumberGiveUp = 907;
inline constexpr int kListenModeGiveUp = 910;
inline constexpr int kPasswordGiveUp = 911;
inline constexpr int kNoListenTable = 912;
inline constexpr int kSearchGivenBack = 913;
inline constexpr int kDeptOrUserGiveUp = 914;
inline constexpr int kLocationGiveUp = 915;

}  // namespace sm
