// The sounds the front end plays, by the names the sound library knows.
#pragma once

namespace ferrox {

inline constexpr const char* kSoundPopOut = "Dialog Pop Out";
inline constexpr const char* kSoundPopClose = "Dialog Pop Close";
inline constexpr const char* kSoundStep = "Menu items Pop Out2";
inline constexpr const char* kSoundFocus = "Menu items Pop Focus Change";
inline constexpr const char* kSoundClose = "SOUND_PROGRAM_END";
inline constexpr const char* kSoundMinimize = "Program End";

}  // namespace ferrox
