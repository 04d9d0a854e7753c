// Registrations of the service campaigns: what a caller sends (three
// packets whose records say which registration they are), a caller written
// from the wire format that tells each step as it goes, and the check of a
// service's store against what was sent and what completed.
//
// The suite defines VELKO_SERVICE (the support header names the program).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "service/store/RegistrationStore.h"
#include "tests/faults/Campaign.h"
#include "tests/support/ServiceSupport.h"

namespace velko::test::faults {

using Records = std::vector<velko::load::Record>;

// The records of registration `name` (which also goes into FNAM): the
// record type, the product information and 40 fields of assorted lengths,
// a few of them not UTF-8.
struct Sent {
  Records type, product, fields;
};

inline Sent RegistrationOf(const std::string& name) {
  Sent s;
  s.type = {{"TYPE", "Register"}};
  s.product = {{"MFGR", "LMBV"}, {"PROD", "KVRA"}, {"PRNM", "Stonewarden Special Edition"}};
  s.fields = {{"PCOD", "PRKD771"}, {"FNAM", name}, {"LNAM", "Caller \xe9\xff"}};
  unsigned mix = 0;
  for (char c : name) mix = mix * 31 + static_cast<unsigned char>(c);
  for (int i = 0; i < 37; ++i) {
    char tag[5] = {'Q', static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26), 'X', 0};
    mix = mix * 1103515245u + 12345u;
    s.fields.emplace_back(tag, std::string((mix >> 16) % 120, static_cast<char>('a' + i % 26)));
  }
  return s;
}

inline std::vector<std::string> Payloads(const Sent& s) {
  return {velko::test::RecordRun(s.type), velko::test::RecordRun(s.product),
          velko::test::RecordRun(s.fields)};
}

// How far one call got.
enum class CallEnd {
  kNoStart,    // no start signal (refused, or the service was gone)
  kCut,        // the line failed before the fields were acknowledged
  kNoReply,    // the fields were acknowledged, but no reply came
  kCompleted,  // the reply came and was acknowledged
};

// One registration from the wizard's side, as the wire format spells it.
// `onFieldsAcknowledged` runs when the service has taken the last packet
// (it stores and replies next).
inline CallEnd Register(int port, const std::string& name,
                        const std::function<void()>& onFieldsAcknowledged = {}) {
  velko::test::Call call(port);
  if (!call.Connected()) return CallEnd::kNoStart;
  if (call.ReadPacket(15000) != velko::test::Nak()) return CallEnd::kNoStart;
  const std::vector<std::string> payloads = Payloads(RegistrationOf(name));
  int sequence = 1;
  for (const std::string& payload : payloads) {
    const std::string packet = velko::test::WirePacket('D', payload, ++sequence);
    bool acknowledged = false;
    for (int attempt = 0; attempt < 6 && !acknowledged; ++attempt) {
      if (!call.Send(packet)) return CallEnd::kCut;
      acknowledged = call.ReadPacket(15000) == velko::test::Ack();
    }
    if (!acknowledged) return CallEnd::kCut;
  }
  if (onFieldsAcknowledged) onFieldsAcknowledged();
  const std::string reply = call.ReadPacket(20000);
  if (reply.size() < 10 || reply[7] != 'D') return CallEnd::kNoReply;
  if (!call.Send(velko::test::Ack())) return CallEnd::kNoReply;
  return CallEnd::kCompleted;
}

// What a store holds, checked against what was sent.
struct StoreCheck {
  bool opened = false;
  std::string error;
  std::string integrity;         // "ok" when SQLite finds nothing wrong
  std::set<std::string> names;   // the registrations stored, by name
  std::vector<std::string> bad;  // a registration stored other than sent
};

inline Records AsRecords(const std::vector<velko::service::StoredRecord>& stored) {
  Records out;
  for (const auto& r : stored) out.emplace_back(r.tag, r.value);
  return out;
}

inline StoreCheck CheckStore(const std::string& path) {
  StoreCheck c;
  {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(st, 0);
        c.integrity = text ? reinterpret_cast<const char*>(text) : "";
      } else {
        c.integrity = sqlite3_errmsg(db);
      }
      sqlite3_finalize(st);
    } else {
      c.integrity = db ? sqlite3_errmsg(db) : "cannot open";
    }
    sqlite3_close(db);
  }
  auto store = velko::service::OpenStore(path, velko::service::StoreOpen::kExisting, &c.error);
  if (!store) return c;
  c.opened = true;
  std::string error;
  const bool read = store->ForEach(
      true,
      [&](const velko::service::Registration& r) {
        std::string name;
        for (const auto& f : r.fields) {
          if (f.tag == "FNAM") name = f.value;
        }
        const Sent sent = RegistrationOf(name);
        if (name.empty() || AsRecords(r.typeRecords) != sent.type ||
            AsRecords(r.productRecords) != sent.product || AsRecords(r.fields) != sent.fields ||
            r.recordType != "Register" || r.product != "KVRA") {
          c.bad.push_back("registration " + std::to_string(r.id) + " (\"" + name +
                          "\") is not what was sent");
        } else if (!c.names.insert(name).second) {
          c.bad.push_back("\"" + name + "\" is stored twice");
        }
        return true;
      },
      &error);
  if (!read) {
    c.opened = false;
    c.error = error;
  }
  return c;
}

// How to start velko-service on its store, on a free port of the loopback
// address that it names on its output (ListeningPort).
inline Child::Setup ServiceSetup(const Home& home, const std::string& store) {
  Child::Setup setup;
  setup.argv = {VELKO_SERVICE, "--listen", "127.0.0.1:0", "--store", store};
  setup.env = home.Environment();
  setup.stderrToOutput = true;
  return setup;
}

// The port a service says it listens on ("listening on 127.0.0.1:PORT"),
// 0 when it did not say within ms.
inline int ListeningPort(const Child& service, int ms) {
  const std::string marker = "velko-service: listening on 127.0.0.1:";
  if (!service.WaitForCount(marker, 1, ms)) return 0;
  // The marker follows the line's time and level.
  for (const std::string& line : service.Lines()) {
    const std::size_t at = line.find(marker);
    if (at != std::string::npos) return std::atoi(line.c_str() + at + marker.size());
  }
  return 0;
}

}  // namespace velko::test::faults
