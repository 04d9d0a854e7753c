// The service's figures, as its metrics endpoint shows them (Prometheus's
// text format; see the maker's guide, "Operating the service"):
//   velko_calls_total                  calls taken (a session begun)
//   velko_calls_refused_total{reason}  calls closed at once: "sessions"
//                                      (every slot taken), "address" (its
//                                      address holds its most)
//   velko_calls_completed_total        calls whose reply was acknowledged
//   velko_calls_failed_total{reason}   calls that ended otherwise, by
//                                      SessionOutcome's word, or "cut" (for
//                                      a caller from another address)
//   velko_sessions                     calls running now
//   velko_session_seconds              a call's length, from its start
//                                      signal to its end (histogram)
//   velko_registrations_stored_total{channel}  registrations stored, by
//                                      modem call or e-mail
//   velko_registrations_copies_total   of them, copies of an earlier one
//   velko_store_write_seconds          how long storing a registration
//                                      took, its durable commit included
//                                      (histogram)
//   velko_store_write_failures_total   registrations the store refused
//   velko_mail_messages_total{fate}    messages the mail's ways in took:
//                                      "stored", "stored_before" (its
//                                      message id was), "kept_aside",
//                                      "not_kept" (the store failed)
//   velko_notifications_total{result}  the maker's notifications: "sent",
//                                      "refused", "failed", "dropped"
//   velko_reloads_total{result}        SIGHUP's reloads: "done", "refused"
// Every call taken ends completed or failed: calls = completed + failed +
// sessions now.
#pragma once

#include "service/ops/Metrics.h"

namespace velko::service {

struct ServiceMetrics {
  ServiceMetrics()
      : calls(registry.NewCounter("velko_calls_total", "Calls taken (a session begun).")),
        refused(registry.NewCounterFamily(
            "velko_calls_refused_total",
            "Calls closed at once: every slot taken (sessions), or their address holds its most.",
            "reason", {"sessions", "address"})),
        completed(registry.NewCounter("velko_calls_completed_total",
                                      "Calls whose reply the caller acknowledged.")),
        failed(registry.NewCounterFamily(
            "velko_calls_failed_total", "Calls that ended without an acknowledged reply.", "reason",
            {"refused", "hung_up", "time_limit", "no_header", "stopping", "line_failed", "gave_up",
             "not_stored", "cut", "error"})),
        sessions(registry.NewGauge("velko_sessions", "Calls running now.")),
        sessionSeconds(registry.NewHistogram("velko_session_seconds",
                                             "How long a call lasted, in seconds.",
                                             {1, 2.5, 5, 10, 20, 40, 60, 120, 300})),
        stored(registry.NewCounterFamily("velko_registrations_stored_total",
                                         "Registrations stored, by the way they came.", "channel",
                                         {"modem", "e-mail"})),
        copies(registry.NewCounter("velko_registrations_copies_total",
                                   "Registrations stored as copies of an earlier one.")),
        storeSeconds(registry.NewHistogram(
            "velko_store_write_seconds",
            "How long storing a registration took, its durable commit included, in seconds.",
            {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 10})),
        storeFailures(registry.NewCounter("velko_store_write_failures_total",
                                          "Registrations the store could not take.")),
        mail(registry.NewCounterFamily(
            "velko_mail_messages_total",
            "Messages taken by mail: stored, stored before (their message id), kept aside, or "
            "not kept (the store failed).",
            "fate", {"stored", "stored_before", "kept_aside", "not_kept"})),
        notifications(registry.NewCounterFamily(
            "velko_notifications_total", "Notifications of new registrations to the maker.",
            "result", {"sent", "refused", "failed", "dropped"})),
        reloads(registry.NewCounterFamily("velko_reloads_total",
                                          "Reloads of the scripts and settings on SIGHUP.",
                                          "result", {"done", "refused"})) {}
  ServiceMetrics(const ServiceMetrics&) = delete;
  ServiceMetrics& operator=(const ServiceMetrics&) = delete;

  ops::Registry registry;
  ops::Counter& calls;
  ops::CounterFamily& refused;
  ops::Counter& completed;
  ops::CounterFamily& failed;
  ops::Gauge& sessions;
  ops::Histogram& sessionSeconds;
  ops::CounterFamily& stored;
  ops::Counter& copies;
  ops::Histogram& storeSeconds;
  ops::Counter& storeFailures;
  ops::CounterFamily& mail;
  ops::CounterFamily& notifications;
  ops::CounterFamily& reloads;
};

}  // namespace velko::service
