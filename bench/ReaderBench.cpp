// Reader benchmark: how long the readers of outside bytes take on the
// largest inputs they accept, built of the shortest records (the worst case
// for a reader that keeps a list of tags): a 64 KiB packet of 6-byte field
// records, a 60,000-byte data file of 8-byte fields and one of 12-byte
// section starts, and the hex dump of the 64 KiB packet. The time of a
// reader should grow with its input, not with the square of its records.
//
// Usage: bench_readers [RUNS] (default 5); prints the best run of each.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "formats/ByteOrder.h"
#include "formats/DataFile.h"
#include "formats/FieldRecord.h"
#include "formats/OutputSink.h"
#include "formats/PacketBuffer.h"

using namespace velko::formats;

namespace {

// A distinct 4-byte tag for every i below 62^4.
void Tag(int i, char out[4]) {
  static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (int k = 0; k < 4; ++k, i /= 62) out[k] = kChars[i % 62];
}

void Put16(std::vector<std::uint8_t>& out, int v) {
  AppendLittle16(out, static_cast<std::uint16_t>(v));
}

class NullSink : public OutputSink {
 public:
  void Clear() override {}
  void Output(const void*, int count) override { bytes += static_cast<std::size_t>(count); }
  std::size_t bytes = 0;
};

double BestMs(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  PacketBuffer packet;
  int records = 0;
  while (packet.Length() + 6 <= 65536) {
    char tag[4];
    Tag(records++, tag);
    packet.Append(tag, 4);
    packet.AppendByte(':');
    packet.AppendByte(0);
  }
  packet.FinishPacket();

  std::vector<std::uint8_t> fields;
  int fieldCount = 0;
  while (fields.size() + 8 <= DataFileContent::kReadLimit) {
    char tag[4];
    Tag(fieldCount++, tag);
    Put16(fields, DataFileEntry::kField);
    Put16(fields, 8);
    fields.insert(fields.end(), tag, tag + 4);
  }
  std::vector<std::uint8_t> sections;
  int sectionCount = 0;
  while (sections.size() + 12 <= DataFileContent::kReadLimit) {
    char codes[8];
    Tag(sectionCount++, codes);
    Tag(0, codes + 4);
    Put16(sections, DataFileEntry::kSectionStart);
    Put16(sections, 12);
    sections.insert(sections.end(), codes, codes + 8);
  }

  std::printf("Readers on their largest inputs, best of %d runs\n", runs);
  FieldList list;
  const double run = BestMs(runs, [&] { ReadRecords(&packet, nullptr, &list, 0); });
  std::printf("  record run, %d bytes, %d records:      %8.2f ms\n", packet.Length(), list.Count(),
              run);
  NullSink traceSink;
  const double traced = BestMs(runs, [&] { ReadRecords(&packet, &traceSink, &list, 0); });
  std::printf("  the same, traced line by line:            %8.2f ms\n", traced);
  DataFileContent content;
  const double fieldMs = BestMs(runs, [&] { content.LoadBytes(fields.data(), fields.size()); });
  std::printf("  data file, %zu bytes, %d fields:       %8.2f ms\n", fields.size(),
              content.GetMainList().Count(), fieldMs);
  const double sectionMs =
      BestMs(runs, [&] { content.LoadBytes(sections.data(), sections.size()); });
  std::printf("  data file, %zu bytes, %d sections:     %8.2f ms\n", sections.size(),
              content.SectionCount(), sectionMs);
  NullSink dumpSink;
  HexDumpSink dump(&dumpSink);
  const double dumpMs = BestMs(runs, [&] { dump.Dump("Rcvd", packet.Data(), packet.Length(), 0); });
  std::printf("  hex dump of the packet:                   %8.2f ms\n", dumpMs);
  return 0;
}
