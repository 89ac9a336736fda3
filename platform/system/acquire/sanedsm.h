// Our TWAIN source manager: every SANE device is a TWAIN source (see sanedsm.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/system/acquire/twain.h"

// Loads SANE (first attach) and gives the manager's entry; nullptr when SANE is not available.
// Each non-null result is matched by one detach.
DSMENTRYPROC IESaneDSMAttach();
void IESaneDSMDetach();

// The source chooser of MSG_USERSELECT: the product names and the default's index; gives the
// chosen index or -1 (cancelled). Installed by the windowing side; none means cancelled.
using TIETWSourceChooser = std::function<int(const std::vector<std::string>& Names, int Default)>;
void IETWSetSourceChooser(TIETWSourceChooser Chooser);

// The source's own dialog (ShowUI): the device's settable options, edited in place. Value is
// the option's value as text (numbers in C notation, booleans "0"/"1"). The dialog answers true
// to scan, false to cancel; it is installed by the windowing side (none: the source scans at
// once with its current settings).
struct TIETWDialogOption
{
  enum TKind : uint8_t
  {
    dkString,
    dkNumber,
    dkBool
  };
  std::string Name, Title;
  TKind Kind = dkString;
  std::vector<std::string> Choices; // a string's allowed values
  std::vector<double> Numbers;      // a number's allowed values (a list)
  bool IsRange = false;             // a number's allowed range
  double Min = 0, Max = 0, Quant = 0;
  std::string Unit; // of a number: "mm", "dpi", "%", "px", "bit", "us" or none
  std::string Value;
  // The device's own value lay outside what the option allows (a backend's default can): the
  // nearest allowed one is shown, and written when the dialog's settings are applied.
  bool Adjusted = false;
};
// A number as the dialog's values hold it: C notation whatever the locale, ten significant
// digits (TryTextToFloat, platform/rtl/textnumbers.h, reads it back).
std::string IETWNumberText(double V);
using TIETWSourceDialog =
    std::function<bool(const std::string& Title, std::vector<TIETWDialogOption>& Options)>;
void IETWSetSourceDialog(TIETWSourceDialog Dialog);

// A SANE device's settable options as the dialog edits them, and the options the user changed
// (After against Before, as IESaneDescribeOptions gave them) written back.
class TSaneDevice;
std::vector<TIETWDialogOption> IESaneDescribeOptions(TSaneDevice& Device);
void IESaneApplyOptions(TSaneDevice& Device, const std::vector<TIETWDialogOption>& Before,
                        const std::vector<TIETWDialogOption>& After);
