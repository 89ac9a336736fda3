// A key is split at "->": the first name is found through the caller, each further name among
// the components the previous one owns, and the last one or two parts name the text: "Caption",
// "Filter" (an open dialog's filter), or "Items" and "Strings[i]" (one item of a list).
#include "app/language.h"

#include <algorithm>
#include <vector>

#include "platform/rtl/inifiles.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "platform/ui/stdctrls.h"

// Each string is both the path to a component and the key looked up in the language file, so a
// renamed control needs its key changed here and in every language file. The length is fixed here
// and in the header: a list left shorter would end in null pointers, from which no std::string can
// be built.
const char* const kLanguageKeys[63] = {
    "PMClockType->Caption",
    "PMTypeDigital->Caption",
    "PMTypeAnalog->Caption",
    "PMTypeBoth->Caption",
    "PMClockBG->Caption",
    "PMClockBGArt->Caption",
    "PMClockBGSimple->Caption",
    "PMClockStyle->Caption",
    "PMStyleNone->Caption",
    "PMStyleBlack->Caption",
    "PMStyleBlue->Caption",
    "PMStyleGreen->Caption",
    "PMStyleYellow->Caption",
    "PMStylePink->Caption",
    "PMStyleRed->Caption",
    "PMStyleWhite->Caption",
    "PMShowDate->Caption",
    "PMCalendar->Caption",
    "PMAlarm->Caption",
    "PMOptions->Caption",
    "MLanguage->Caption",
    "PMLangEnglish->Caption",
    "PMLangRussian->Caption",
    "PMLangBulgarian->Caption",
    "PMAbout->Caption",
    "PMExit->Caption",
    "FormCalendar->Caption",
    "FormOptions->Caption",
    "FormOptions->LabelOpacity->Caption",
    "FormOptions->CheckBoxAutoStart->Caption",
    "FormOptions->CheckBoxOnTop->Caption",
    "FormOptions->GroupBoxAClock->Caption",
    "FormOptions->LabelArrowsColor->Caption",
    "FormOptions->RadioGroupDateFormat->Caption",
    "FormOptions->GroupBoxDClock->Caption",
    "FormOptions->LabelDateColor->Caption",
    "FormOptions->LabelZoom->Caption",
    "FormOptions->cbShowAM->Caption",
    "FormAlarm->Caption",
    "FormAlarm->LabelFileSound->Caption",
    "FormAlarm->ButtonSelectSound->Caption",
    "FormAlarm->CheckBoxPlaySound->Caption",
    "FormAlarm->ComboBoxPeriod->Items->Strings[0]",
    "FormAlarm->ComboBoxPeriod->Items->Strings[1]",
    "FormAlarm->ComboBoxPeriod->Items->Strings[2]",
    "FormAlarm->ComboBoxPeriod->Items->Strings[3]",
    "FormAlarm->ComboBoxPeriod->Items->Strings[4]",
    "FormAlarm->RadioButtonIn->Caption",
    "FormAlarm->RadioButtonAt->Caption",
    "FormAlarm->CheckBoxAlarm->Caption",
    "FormAlarm->OpenDialog1->Filter",
    "FormAlarm->ButtonTest->Caption",
    "FormAlarm->CheckBoxShutdown->Caption",
    "FormAlarm->RadioGroupShutdown->Caption",
    "FormAlarm->RadioGroupShutdown->Items->Strings[0]",
    "FormAlarm->RadioGroupShutdown->Items->Strings[1]",
    "FormAlarm->RadioGroupShutdown->Items->Strings[2]",
    "FormAlarm->RadioGroupShutdown->Items->Strings[3]",
    "FormAlarm->RadioGroupShutdown->Items->Strings[4]",
    "AboutBox->Caption",
    "AboutBox->LabelAbout->Caption",
    "AboutBox->LabelAuthor->Caption",
    "AboutBox->LabelSite->Caption",
};

namespace {
// One text of one component: how to read it and how to set it.
struct TTextSlot
{
  // Both functions hold a bare pointer to the component, so a slot must not outlive it;
  // ApplyLanguageFile uses each slot at once and drops it.
  std::function<std::string()> Get;
  std::function<void(const std::string&)> Set;
};

// Fills Slot only when C is a T, and otherwise leaves it untouched and answers false, which lets
// CaptionOf try one type after another.
template <class T> bool CaptionSlot(TComponent* C, TTextSlot& Slot)
{
  auto* t = dynamic_cast<T*>(C);
  if (!t) return false;
  Slot.Get = [t] { return std::string(t->Caption()); };
  Slot.Set = [t](const std::string& V) { t->SetCaption(V); };
  return true;
}

bool CaptionOf(TComponent* C, TTextSlot& Slot)
{
  // A menu item's Caption is a plain member, not a pair of methods, so CaptionSlot cannot serve
  // it.
  if (auto* m = dynamic_cast<TMenuItem*>(C)) {
    Slot.Get = [m] { return m->Caption; };
    Slot.Set = [m](const std::string& V) { m->Caption = V; };
    return true;
  }
  // The chain stops at the first type that fits. A control of a type not named here has no text
  // for a key to set until it is added.
  return CaptionSlot<TForm>(C, Slot) || CaptionSlot<TLabel>(C, Slot) || CaptionSlot<TButton>(C, Slot) ||
         CaptionSlot<TCheckBox>(C, Slot) || CaptionSlot<TRadioButton>(C, Slot) ||
         CaptionSlot<TGroupBox>(C, Slot) || CaptionSlot<TRadioGroup>(C, Slot);
}

TItemStrings* ItemsOf(TComponent* C)
{
  if (auto* c = dynamic_cast<TComboBox*>(C)) return c->Items();
  if (auto* r = dynamic_cast<TRadioGroup*>(C)) return r->Items();
  return nullptr;
}

// "Strings[i]" -> i, or -1.
int ItemIndex(const std::string& Part)
{
  const std::string head = "Strings[";
  // At least one character must stand between the brackets: "Strings[]" has 9 characters, one
  // fewer than the 10 required.
  if (Part.size() < head.size() + 2 || Part.compare(0, head.size(), head) != 0 || Part.back() != ']')
    return -1;
  int n = 0;
  for (size_t i = head.size(); i + 1 < Part.size(); ++i) {
    // The limit is tested before the multiplication, so n never passes 10009 and cannot overflow,
    // however many digits follow.
    if (Part[i] < '0' || Part[i] > '9' || n > 1000) return -1;
    n = n * 10 + (Part[i] - '0');
  }
  return n;
}

// "FormAlarm->OpenDialog1->Filter" gives three parts. A key without an arrow comes back as one
// part, which FindSlot refuses.
std::vector<std::string> SplitPath(const std::string& Key)
{
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = Key.find("->", from)) != std::string::npos; from = at + 2)
    parts.push_back(Key.substr(from, at - from));
  parts.push_back(Key.substr(from));
  return parts;
}

// The text a key names, when its component is there.
bool FindSlot(const std::string& Key, const TLanguageRoot& Root, TTextSlot& Slot)
{
  std::vector<std::string> parts = SplitPath(Key);
  if (parts.size() < 2) return false;
  int item = -1;
  // Counts the leading parts that name components. "PMExit->Caption" has one, so the loop below is
  // skipped; "FormAlarm->ComboBoxPeriod->Items->Strings[2]" has two, with item 2.
  size_t names = parts.size() - 1;
  if (parts.size() >= 3 && parts[parts.size() - 2] == "Items") {
    item = ItemIndex(parts.back());
    if (item < 0) return false;
    names = parts.size() - 2;
  }
  TComponent* c = Root(parts[0]);
  // Ends at the first name that is not found, leaving c null.
  for (size_t i = 1; c && i < names; ++i)
    c = c->FindComponent(parts[i]);
  if (!c) return false;
  if (item >= 0) {
    TItemStrings* items = ItemsOf(c);
    // The index is checked here because the slot's functions use it without a further test, so the
    // list must not shrink before they run.
    if (!items || item >= items->Count()) return false;
    Slot.Get = [items, item] { return items->Strings(item); };
    Slot.Set = [items, item](const std::string& V) { items->SetString(item, V); };
    return true;
  }
  if (parts.back() == "Filter") {
    auto* d = dynamic_cast<TOpenDialog*>(c);
    if (!d) return false;
    Slot.Get = [d] { return d->Filter(); };
    Slot.Set = [d](const std::string& V) { d->SetFilter(V); };
    return true;
  }
  return parts.back() == "Caption" && CaptionOf(c, Slot);
}
} // namespace

int ApplyLanguageFile(const std::string& FileName, const TLanguageRoot& Root)
{
  TIniFile ini(FileName);
  int found = 0;
  for (const char* key : kLanguageKeys) {
    TTextSlot slot;
    if (FindSlot(key, Root, slot)) {
      // The default is what the control shows now, so after a change of language a key missing
      // from the new file keeps the text of the language applied before.
      slot.Set(ini.ReadString("Interface", key, slot.Get()));
      // Counts the components found, not the keys present in the file: a missing file gives the
      // same number.
      ++found;
    }
  }
  return found;
}

std::string ReadLanguageText(const std::string& FileName, const std::string& Key, const std::string& Default)
{
  // The empty default makes a missing key and an empty one look alike, so one test covers both.
  // The file is opened anew on each call.
  const std::string text = TIniFile(FileName).ReadString("Interface", Key, "");
  return text.empty() ? Default : text;
}

namespace {
// Replaces the whole array or nothing: the names are gathered in a local list and copied only
// after both checks. N is taken from the array, so the count demanded always fits its size.
template <size_t N> void ReadNameList(TIniFile& Ini, const char* Key, std::string (&Names)[N])
{
  const std::string list = Ini.ReadString("Interface", Key, "");
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1)
    names.push_back(list.substr(start, comma - start));
  // Adds the piece after the last comma. A missing key yields a single empty name here, and a
  // trailing comma an empty last one; both are refused below. Blanks after a comma are not trimmed
  // and stay part of the name.
  names.push_back(list.substr(start));
  for (const std::string& n : names)
    if (n.empty()) return;
  if (names.size() == N) std::copy(names.begin(), names.end(), Names);
}
} // namespace

// The four lists are judged separately, so a faulty one does not keep the others from being taken.
void ReadLanguageDateNames(const std::string& FileName, TDateNames& Names)
{
  TIniFile ini(FileName);
  ReadNameList(ini, "Dates->ShortDayNames", Names.ShortDay);
  ReadNameList(ini, "Dates->LongDayNames", Names.LongDay);
  ReadNameList(ini, "Dates->ShortMonthNames", Names.ShortMonth);
  ReadNameList(ini, "Dates->LongMonthNames", Names.LongMonth);
}
