#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "update/update_log.hpp"

// How a release lands, told to its publisher: one GET of
// {server}/update/report/{from}/{to}/{outcome}, nothing else (no id, no cookie, no body), off the
// start's threads, bounded to 5 s, never retried. "reports": false in "updater.json" stops them.
namespace velmora::update {

enum class Outcome { installed, rolled_back, download_failed, verify_failed };

std::string_view outcome_name(Outcome outcome);

// The address of a report to `root` (a server's root, "https://host"); nullopt when a version
// holds anything but what a version may hold (ASCII letters, digits, ".", "-", "+").
std::optional<std::string> report_url(std::string_view root, std::string_view from,
                                      std::string_view to, Outcome outcome);

// One request within 5 s in all, no redirect followed.
net::ClientOptions report_client_options();

// Where this process sends reports, decided by its check once it has read "updater.json":
// `root`, or nowhere (nullopt: reports off, or no check that reached a server). Reports asked
// for before that wait for it on their own thread, up to kReportTargetWait.
inline constexpr std::chrono::seconds kReportTargetWait{30};
// The latest decision holds.
void set_report_target(std::optional<std::string> root, net::ClientOptions client);
bool report_target_known();

// Sends the report on a thread of its own and returns at once; the outcome is one log line
// ("report {url}: sent", "report {url} dropped: {why}").
void send_outcome_report(std::string from, std::string to, Outcome outcome, UpdateLog log);

// What send_outcome_report's thread does: waits for the target, sends, logs.
void report_outcome_now(const std::string& from, const std::string& to, Outcome outcome,
                        const UpdateLog& log);

// Which outcome a failed download's message is: a check of the file ("Größe stimmt nicht",
// "Prüfsumme stimmt nicht", a signature's texts) or anything else.
Outcome failed_download_outcome(std::string_view message);

}  // namespace velmora::update
