// velko-same-bytes FOLDER: writes into FOLDER, from fixed input, what the
// kit keeps and sends: the saved data file (Wrenhollow.dat, with a section
// of another product), the reminder value (Schedules: two records), the
// three packets of a registration (record type, product information,
// fields) and the trace of their sending with its hex dumps
// (ModemDump.txt). Built for Linux and Windows; same-bytes.sh runs both and
// compares the folders, since a buyer may move a data file between
// machines and the maker's service reads both systems' packets.
// Exit 0 when every file was written.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "formats/FieldRecord.h"
#include "formats/OutputSink.h"
#include "formats/PacketBuffer.h"
#include "formats/ProductProfile.h"
#include "formats/ReminderRecord.h"
#include "store/SavedDataFile.h"

using namespace velko::store;

using namespace velko::formats;

namespace {

bool Write(const std::string& path, const void* bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

void Buyer(FieldList& fields) {
  fields.Set("FNAM", "Ad\xe9le");
  fields.Set("LNAM", "Quill");
  fields.Set("ADR1", "2 Harbour Road\r\nFlat 3");
  fields.Set("CITY", "Portland");
  fields.Set("STAT", "OR");
  fields.Set("ZIPC", "97208");
  fields.Set("mSUR", "internal, kept in the file");
  fields.Set("_CAL", "1-800-555-0142");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velko-same-bytes FOLDER\n");
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  bool ok = true;

  FieldList fields;
  Buyer(fields);

  // The data file: the buyer's answers and the section of another product.
  {
    SavedDataFile file(folder + SavedDataFile::kFileName);
    file.CopyIntoMain(fields);
    FieldList& other = file.FindOrAddSection("NDRW", "TRMZ");
    other.Set("SERN", "TZ-0042\x01\xff");
    ok = file.Save() && ok;
  }

  // The reminder value: two records, built at fixed times.
  {
    ReminderRecord first, second;
    first.Build("KVRA", "Stonewarden Special Edition", "C:\\Program Files\\Velko\\Velko.exe",
                20160, 915372300);  // 1999-01-03 14:05 UTC
    second.Build("TRMZ", std::string(40, 'N'), std::string(140, 'c'), 5, 1700000000);
    second.Reschedule(0, 1700000300);
    const std::vector<std::uint8_t> value = WriteReminderValue({first, second});
    ok = Write(folder + "Schedules.bin", value.data(), value.size()) && ok;
  }

  // The three packets and the trace of their sending.
  FileSink trace;
  ok = trace.Open((folder + "ModemDump.txt").c_str()) && ok;
  HexDumpSink dump(&trace);
  trace.WriteText("Before Flush", true);
  FieldList type;
  type.Set("TYPE", "Register");
  PacketBuffer packet(PacketBuffer::kData);
  WriteRecords(&packet, &type, 0);
  packet.FinishPacket();
  ok = Write(folder + "type.packet", packet.Data(), static_cast<std::size_t>(packet.Length())) &&
       ok;
  dump.Dump("Sent", packet.Data(), packet.Length(), 3);
  FieldList store, profileList, identity;
  std::unique_ptr<PacketBuffer> product;
  StonewardenProfile().BuildProductProfile(store, profileList, product, identity);
  ok = Write(folder + "product.packet", product->Data(),
             static_cast<std::size_t>(product->Length())) &&
       ok;
  dump.Dump("Sent", product->Data(), product->Length(), 4);
  packet.StartPacket(PacketBuffer::kData);
  WriteRecords(&packet, &fields, SkipUnderscoreTags);
  packet.FinishPacket();
  ok = Write(folder + "fields.packet", packet.Data(), static_cast<std::size_t>(packet.Length())) &&
       ok;
  dump.Dump("Sent", packet.Data(), packet.Length(), 5);
  trace.WriteText("Sending your information", true);
  trace.WriteNumber(-42);
  trace.WriteText(nullptr, true);
  trace.Close();
  return ok ? 0 : 1;
}
