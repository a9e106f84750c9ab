/*
 * Integer codes that the command tables store per key and hand back from Translate, grouped by
 * prefix: D_ for dictation and playback, T_ for the transcription menu, L_ for the listen menu.
 * The groups interleave in number (L_PARTITION, L_WORKTYPE and L_WORKTYPE_SUBJECT sit among the D_
 * codes), and D_SKIP_JOB and D_INTRO share one value, so a code alone does not tell its group.
 */
#pragma once
// The command vocabulary of the dialogue: what a key stands for once the
// command table in use has translated it. The numbers are written into
// some log lines, so they never change.
namespace sm {

// Dictation and playback.
constexpr int D_START_NEW = 1;
constexpr int D_RESUME = 2;
// Translate also returns this code when readKey reports LINE_OFF, so a hang-up while the caller is
// between a prefix and its key reads as this command.
constexpr int D_HANGUP = 3;
constexpr int D_PAUSE_REWIND_PLAYBACK = 4;
constexpr int D_FAST_FWD_PLAYBACK = 5;
constexpr int D_END_START_NEW = 6;
constexpr int D_GOTO_BEGINNING = 7;
constexpr int D_GOTO_END_RESUME = 8;
constexpr int D_PRIORITY = 9;
constexpr int D_AUTHOR_SUBJ_THEN_PAUSE = 10;
constexpr int D_AUTHOR_STATUS = 11;
// Every key position of a new TCommandTable starts at this value, and CommandCode returns it for a
// name it does not know, so an unassigned key translates to it.
constexpr int D_UNKNOWN = 12;
constexpr int D_MENU = 15;
constexpr int D_PAUSE = 16;
constexpr int D_FAST_FWD = 17;
constexpr int D_REWIND = 18;
constexpr int D_PLAY = 19;
constexpr int D_SIGN = 20;
constexpr int D_GOTO_END = 21;
constexpr int D_SPEED_UP = 22;
constexpr int D_SPEED_DOWN = 23;
constexpr int D_SPEED_NORMAL = 24;
constexpr int D_TRANSCRIBED = 25;
constexpr int D_JOB_INFO = 26;
constexpr int D_CHANGE_MODE = 27;
constexpr int D_SAVE_JOB = 28;
constexpr int D_VOLUME_UP = 29;
constexpr int D_VOLUME_DOWN = 30;
constexpr int D_VOLUME_NORMAL = 31;
// CommandName writes 32 as D_SKIP_JOB, so log lines name this even when D_INTRO was meant.
constexpr int D_SKIP_JOB = 32;
constexpr int D_INTRO = 32;  // the same command as D_SKIP_JOB
constexpr int D_EXIT = 33;
constexpr int D_GOTO_END_PLAYBACK = 34;
constexpr int D_NEW_PATIENT_SAME_WORKTYPE = 35;
constexpr int D_SAME_PATIENT_SAME_WORKTYPE = 36;
constexpr int D_PLAY_OR_PAUSE = 37;
constexpr int D_STOP = 38;
// The key text assigned to this command, or to L_DICTATE, is kept in the table's SwitchKeys.
constexpr int D_LISTEN = 39;
constexpr int D_CUSTOM1 = 70;
constexpr int D_CUSTOM2 = 71;
constexpr int D_BOOKMARK = 72;
constexpr int D_CANCEL_JOB = 73;
constexpr int D_OVERWRITE = 74;
constexpr int D_INSERT = 75;
constexpr int D_MODE_OVERWRITE = 76;
constexpr int D_MODE_RESUME = 77;
constexpr int D_MODE_INSERT = 78;
constexpr int D_MODE_GOTO_END_RESUME = 79;
constexpr int D_RECORD = 81;
constexpr int D_FIRST_RECORDING = 82;
constexpr int D_ERASE_JOB = 83;
constexpr int D_PRIORITY_0 = 84;
constexpr int D_FAST_FWD2 = 85;
constexpr int D_REWIND2 = 86;
constexpr int D_PRIORITY_2 = 87;
constexpr int D_RECORD_OR_PAUSE = 88;
constexpr int D_LARGE_REWIND_PLAYBACK = 89;
constexpr int D_LARGE_FASTFWD_PLAYBACK = 90;
constexpr int D_REWIND3 = 91;
constexpr int D_DTMF_JOB_INFO = 92;
constexpr int D_RESUME_OR_PAUSE = 94;
constexpr int D_INCOMPLETE = 95;
constexpr int D_INCOMPLETE_EXTENDED = 98;

// Start states of a dictation that no key names.
constexpr int D_RESUME_INCOMPLETE = 97;
constexpr int D_PLAY_WORKTYPE_SUBJECT = 99;

// Transcription menu.
constexpr int T_PRIORITY = 40;
constexpr int T_NON_PRIORITY = 41;
constexpr int T_AUTHOR = 42;
constexpr int T_JOB_NUMBER = 43;
constexpr int T_SORTED = 44;
constexpr int T_ROUTED = 45;
constexpr int T_SAVED = 46;
constexpr int T_LISTEN = 47;

// Listen menu.
constexpr int L_JOB = 61;
constexpr int L_SUBJECT = 62;
constexpr int L_PATIENT = 63;
constexpr int L_ORDER = 64;
constexpr int L_MENU = 65;
constexpr int L_PROMPT = 66;
constexpr int L_PREVIOUS = 67;
constexpr int L_AUTHOR = 68;
constexpr int L_DICTATE = 69;
constexpr int L_PARTITION = 80;
constexpr int L_WORKTYPE = 93;
constexpr int L_WORKTYPE_SUBJECT = 96;

}  // namespace sm
