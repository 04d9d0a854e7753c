// velko-tool dat [FILE]: shows a saved registration data file record by
// record, in file order, as the wizard reads it.
#include <ostream>
#include <string>

#include "platform/files/Folders.h"
#include "store/SavedDataFile.h"
#include "tools/velko-tool/Command.h"
#include "tools/velko-tool/StoreText.h"

using namespace velko::store;

using namespace velko::formats;

namespace {

using velko::tool::Quoted;

class DatCommand : public velko::tool::Command {
 public:
  void Define(CLI::App& app) override {
    app.add_option("FILE", file_,
                   "the data file (default: Wrenhollow.dat in $XDG_DATA_HOME/Ravencroft)");
  }
  int Run(std::ostream& out, std::ostream& err) override;

 private:
  std::string file_;
};

int DatCommand::Run(std::ostream& out, std::ostream& err) {
  if (file_.empty()) {
    if (const std::string missing = velko::shell::PerUserFoldersMissing(); !missing.empty()) {
      err << "velko-tool dat: " << missing << "\n";
      return velko::tool::kExitFailure;
    }
  }
  const std::string path = file_.empty() ? SavedDataFile::DefaultPath() : file_;
  std::string bytes;
  std::string error;
  if (!velko::tool::ReadInput(path, bytes, error)) {
    err << "velko-tool dat: " << error << "\n";
    return velko::tool::kExitFailure;
  }
  const std::size_t read =
      bytes.size() < SavedDataFile::kReadLimit ? bytes.size() : SavedDataFile::kReadLimit;
  const DataFileScan scan = ScanDataFile(reinterpret_cast<const std::uint8_t*>(bytes.data()), read);

  out << "file " << path << ": " << bytes.size() << " bytes\n";
  int sections = 0;
  int mainFields = 0;
  bool inSection = false;
  for (const DataFileEntry& e : scan.entries) {
    out << "  @" << e.offset << "  ";
    switch (e.type) {
      case DataFileEntry::kField:
        out << (inSection ? "    " : "") << "field " << Quoted(std::string_view(e.tag, 4)) << " "
            << Quoted(e.value);
        if (e.value.size() > 255) out << " (" << e.value.size() << " bytes, 255 are kept)";
        if (!inSection) ++mainFields;
        break;
      case DataFileEntry::kFormat:
        out << "format number " << e.number;
        break;
      case DataFileEntry::kSectionStart:
        out << "section maker " << Quoted(std::string_view(e.maker, 4)) << " product "
            << Quoted(std::string_view(e.product, 4));
        inSection = true;
        ++sections;
        break;
      case DataFileEntry::kSectionEnd:
        out << "section end";
        inSection = false;
        break;
      default:
        out << "unknown record type " << e.type << ", length " << e.length << " (skipped)";
        break;
    }
    out << "\n";
  }
  out << "main list: " << mainFields << " field record(s); sections: " << sections << "\n";
  if (bytes.size() > read) {
    out << "note: only the first " << read << " bytes are read; " << bytes.size() - read
        << " bytes beyond them are ignored\n";
  }
  if (scan.stop != DataFileStop::kEnd) {
    err << "velko-tool dat: damaged file: reading stopped at offset " << scan.stopOffset << ": "
        << DataFileStopText(scan.stop) << "\n";
    return velko::tool::kExitFailure;
  }
  return velko::tool::kExitOk;
}

}  // namespace

VELKO_TOOL_COMMAND(DatCommand, "dat", "[FILE]",
                   "show the saved registration data file record by record");
