#pragma once

#include <string_view>

// What the download says to the user ("update-error"), in one place; "{}" is filled in.
namespace velmora::update::download_text {

inline constexpr std::string_view kNothingPending = "Kein Update ausstehend";
inline constexpr std::string_view kTooBig = "Download zu groß";
inline constexpr std::string_view kTooSmall = "Download zu klein";
inline constexpr std::string_view kFailed = "Download: {}";
inline constexpr std::string_view kUnknownFailure = "Download: unbekannter Fehler";
inline constexpr std::string_view kUnexpectedStatus = "{}: unerwarteter Status {}";
inline constexpr std::string_view kPartDoesNotFit = "Download: {}: Teil passt nicht zur Datei";
inline constexpr std::string_view kStaging = "Temp-Datei: {}";
inline constexpr std::string_view kPathNotText = "Temp-Datei: Pfad ist kein gültiger Text: {}";
inline constexpr std::string_view kWriting = "Schreiben: {}";
inline constexpr std::string_view kReading = "Lesen: {}";
// A package that cannot be read back, or a patch whose running executable cannot be read.
inline constexpr std::string_view kPackageRead = "Paket lesen: {}";
inline constexpr std::string_view kNoReference = "Paket: laufende Datei nicht lesbar";
// The last break, the resumptions and why the file started over (one of the two below, or none).
inline constexpr std::string_view kGaveUp = "{} (nach {} Wiederaufnahmen aufgegeben{})";
inline constexpr std::string_view kNotContinued =
    "; der Server setzt abgebrochene Downloads nicht fort";
inline constexpr std::string_view kChanged =
    "; die Datei auf dem Server hat sich während des Downloads geändert";
inline constexpr std::string_view kTooSlow = "Download zu langsam: weniger als {} über {:g} s";
inline constexpr std::string_view kSilent = "Download stockt: {:g} s lang keine Daten vom Server";
// The running version has not been moved to its public name yet (its installer was cut off).
inline constexpr std::string_view kRunsBeforeItsMove =
    "Diese Velmora-Version ist noch nicht an ihrem Platz; bitte Velmora neu starten";
inline constexpr std::string_view kTooLong = "Download dauert zu lange: nach {:g} s abgebrochen";

}  // namespace velmora::update::download_text
