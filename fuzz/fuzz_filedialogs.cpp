// The file dialogs' string rules on hostile text: the input splits at its first two 0x01 bytes
// into ExtraFilters, a names buffer as a host hands it over (NUL-separated), and a file name.
// The filter built with those extra entries, its Qt name filters, the filter index of the name,
// the names parsed in both selection modes, the default extension and the save dialog's
// type-change rewrite of the name box must hold without a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/dialogs/iefiledialogs.h"

namespace {

// Answers the dialog's questions from the fuzzed text; confirms with the names buffer.
struct TFuzzHost : TIEFileDialogHost
{
  std::string Names, Name;
  bool Run(TOpenVavevOdDialog& D, const TIEFileDialogRequest& R, TIEFileDialogAnswer& A) override
  {
    D.HostInitDone();
    D.HostTypeChange(int32_t(R.NameFilters.size()));
    D.HostTypeChange(2);
    D.HostWatchTick();
    const bool ok = D.HostFileOk(Names);
    D.HostClose();
    A.Names = Names;
    A.FilterIndex = R.FilterIndex;
    return ok;
  }
  std::string CurrentPath() override { return Name; }
  std::string NameBoxText() override { return Name; }
  void SetNameBoxText(const std::string& Text) override { Name = Text; }
  void SetDefaultSuffix(const std::string&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  if (Size > 1 << 16) {
    return 0;
  }
  const std::string in(reinterpret_cast<const char*>(Data), Size);
  const size_t a = in.find('\x01');
  const size_t b = a == std::string::npos ? std::string::npos : in.find('\x01', a + 1);
  const std::string extra = in.substr(0, a);
  const std::string names =
      a == std::string::npos ? "" : in.substr(a + 1, b == std::string::npos ? b : b - a - 1);
  const std::string name = b == std::string::npos ? "" : in.substr(b + 1);

  static TFuzzHost* current = nullptr;
  IEFileDialogHostFactory = [] {
    auto h = std::make_unique<TFuzzHost>();
    h->Names = current->Names;
    h->Name = current->Name;
    return std::unique_ptr<TIEFileDialogHost>(std::move(h));
  };
  TFuzzHost script;
  script.Names = names;
  script.Name = name;
  current = &script;

  for (int multi = 0; multi < 2; ++multi) {
    TOpenVavevOdDialog open(nullptr);
    open.ExtraFilters = extra;
    open.FilterIndex = 0;
    open.SetFileName(name);
    if (multi != 0) {
      open.Options |= TOpenVavevOdDialog::OpenOptionSet(TOpenVavevOdDialog::ofAllowMultiSelect);
    }
    open.Execute();
    (void)open.FileName2FilterIndex(name);
    (void)TOpenVavevOdDialog::QtNameFilters(open.Filter);
    (void)TOpenVavevOdDialog::FirstExtension(name);
  }
  TSaveVavevOdDialog save(nullptr);
  save.ExtraFilters = extra;
  save.SetFileName(name);
  save.DefaultExt = name.substr(0, 8);
  save.Execute();
  current = nullptr;
  return 0;
}
